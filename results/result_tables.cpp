#include "results/result_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace rsmc {
namespace {

// A row of fields, appended to a table.
class Row {
 public:
  explicit Row(std::string& table) : table_(table) {}
  ~Row() { table_ += '\n'; }
  void text(std::string_view s) {
    separate();
    table_ += s;
  }
  // The shortest digits that read back as X, or nothing for a value that does not exist.
  void number(double x, bool exists = true) {
    separate();
    if (!exists) return;
    char digits[32];
    table_.append(digits, std::to_chars(digits, digits + sizeof digits, x).ptr);
  }

 private:
  void separate() {
    if (!first_) table_ += ',';
    first_ = false;
  }
  std::string& table_;
  bool first_ = true;
};

// A standard error from an estimate's variance VAR over COUNT draws; rounding can leave a variance
// that is zero in truth a little below it.
double standard_error(double var, double count) { return std::sqrt(std::max(var, 0.0) / count); }

std::string slot_name(int i) { return i == kSlots ? "all" : std::to_string(i); }

// The slots of the tables: structures 1..LK, then all trajectories in LK1.
template <class Each>
void for_each_slot(Each each) {
  for (int i = 1; i <= kStructures; ++i) each(i);
  each(kSlots);
}

std::string moments_table(const RunState& S, const Estimates& E) {
  std::string table;
  {
    Row header(table);
    for (const char* column : {"t", "slot", "p", "p_se"}) header.text(column);
    for (int k = 1; k <= kComponents; ++k)
      for (const char* column : {"partial_mean", "partial_second", "mean", "variance"}) {
        std::string name = "y";
        name.append(std::to_string(k)).append("_").append(column);
        header.text(name);
        header.text(name + "_se");
      }
  }
  const double N = static_cast<double>(S.NTRAJ);
  for (int m = 1; m <= S.NTIME1; ++m)
    for_each_slot([&](int i) {
      const bool all = i == kSlots;
      const double p = all ? 1.0 : E.PL(i, m);
      const double n = all ? N : S.sums.TTNL(i, m);
      Row row(table);
      row.number(static_cast<double>(m - 1) * S.H0);
      row.text(slot_name(i));
      row.number(p);
      row.number(standard_error(p * (1.0 - p), N));
      for (int k = 1; k <= kComponents; ++k) {
        const double m1 = E.YM(k, i, m), m2 = E.YD(k, i, m), m3 = E.YC(k, i, m), m4 = E.YQ(k, i, m);
        row.number(m1);
        row.number(standard_error(m2 - m1 * m1, N));
        row.number(m2);
        row.number(standard_error(m4 - m2 * m2, N));
        // Within the slot: the raw moments c_j = m_j/p, the mean and the central moments.
        const bool entered = n > 0.0;
        const double mean = m1 / p, c2 = m2 / p, c3 = m3 / p, c4 = m4 / p;
        const double var = std::max(c2 - mean * mean, 0.0);
        const double mean2 = mean * mean;
        const double mu4 = c4 - 4.0 * mean * c3 + 6.0 * mean2 * c2 - 3.0 * mean2 * mean2;
        row.number(mean, entered);
        row.number(standard_error(var, n), entered);
        row.number(var, entered);
        row.number(standard_error(mu4 - var * var, n), entered);
      }
    });
  return table;
}

std::string densities_table(const RunState& S, const Estimates& E) {
  std::string table = "t,slot,component,left,right,density,density_se\n";
  const double N = static_cast<double>(S.NTRAJ);
  for (int j = 1; j <= kInstants; ++j)
    for_each_slot([&](int i) {
      for (int k = 1; k <= kComponents; ++k) {
        const double width = S.HSE1(k);
        for (int l = 1; l <= kCells; ++l) {
          const double density = E.P(k, i, j, l);
          const double q = density * width;
          Row row(table);
          row.number(static_cast<double>(S.NP(j) - 1) * S.H0);
          row.text(slot_name(i));
          row.text(std::to_string(k));
          row.number(S.SE1(k, l));
          row.number(S.SE1(k, l + 1));
          row.number(density);
          row.number(standard_error(q * (1.0 - q), N) / width);
        }
      }
    });
  return table;
}

}  // namespace

TableContents result_tables(const RunState& S, const Estimates& E) {
  return {moments_table(S, E), densities_table(S, E)};
}

}  // namespace rsmc
