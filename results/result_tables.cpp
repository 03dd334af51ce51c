/*
 * Builds two comma-separated tables as strings in memory, one of moments and one of densities.
 * result_tables takes finished estimates, while linear_tables starts from the raw sums and divides
 * them by the number of trajectories itself. On both paths a short-lived Row appends one line,
 * field by field, so the calls must follow the order of the header's columns. Each estimate is
 * followed by its standard error, and the rows of the structures come before the row of all
 * trajectories.
 */
#include "results/result_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace rsmc {
namespace {

// A row of fields, appended to a table.
class Row {
 public:
  // The destructor ends the line, so one Row must be gone before the next one on the same table
  // begins.
  explicit Row(std::string& table) : table_(table) {}
  ~Row() { table_ += '\n'; }
  // S goes in unquoted, so it must hold no comma or line break.
  void text(std::string_view s) {
    separate();
    table_ += s;
  }
  // The shortest digits that read back as X, or nothing for a value that does not exist.
  void number(double x, bool exists = true) {
    // The comma comes before the test, so a missing value leaves an empty field and later columns
    // keep their places.
    separate();
    if (!exists) return;
    // The shortest form of a double takes at most 24 characters, so it fits; infinities are
    // written as inf and -inf.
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

// The columns of one component's moments, from its partial moments m1..m4 in a slot of probability
// p and count n among N trajectories.
void component_moments(Row& row, double m1, double m2, double m3, double m4, double p, double n, double N) {
  row.number(m1);
  // A partial moment averages over all N trajectories, those outside the slot counting as zero,
  // hence N here and n further down. With N = 100, n = 25, p = 0.25, m1 = 0.5 and m2 = 1.25 this
  // error is sqrt(1 / 100) = 0.1; within the slot the mean is 2, the variance 5 - 4 = 1 and the
  // error of the mean sqrt(1 / 25) = 0.2.
  row.number(standard_error(m2 - m1 * m1, N));
  row.number(m2);
  row.number(standard_error(m4 - m2 * m2, N));
  // Within the slot: the raw moments c_j = m_j/p, the mean and the central moments.
  const bool entered = n > 0.0;
  // In a slot nobody entered p is zero and these quotients are not finite; the fields made from
  // them are then left empty.
  const double mean = m1 / p, c2 = m2 / p, c3 = m3 / p, c4 = m4 / p;
  const double var = std::max(c2 - mean * mean, 0.0);
  const double mean2 = mean * mean;
  // The fourth central moment, expanded in raw moments; the variance of a squared deviation is mu4
  // - var * var.
  const double mu4 = c4 - 4.0 * mean * c3 + 6.0 * mean2 * c2 - 3.0 * mean2 * mean2;
  row.number(mean, entered);
  row.number(standard_error(var, n), entered);
  row.number(var, entered);
  row.number(standard_error(mu4 - var * var, n), entered);
}

std::string moments_table(const RunState& S, const Estimates& E) {
  std::string table;
  {
    // The block ends the header's line before the first data row starts.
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
      // For all trajectories p = 1 and n = N, so the moments within the slot equal the partial
      // ones and the error of p is zero.
      const double n = all ? N : S.sums.TTNL(i, m);
      Row row(table);
      row.number(static_cast<double>(m - 1) * S.H0);
      row.text(slot_name(i));
      row.number(p);
      row.number(standard_error(p * (1.0 - p), N));
      for (int k = 1; k <= kComponents; ++k)
        component_moments(row, E.YM(k, i, m), E.YD(k, i, m), E.YC(k, i, m), E.YQ(k, i, m), p, n, N);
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
          // The share of trajectories in the cell, whose error is binomial and is then scaled back
          // to a density. With N = 100, width 0.5 and density 0.4, q = 0.2, its error is 0.04 and
          // that of the density 0.08.
          const double q = density * width;
          Row row(table);
          // NP counts grid points from 1, so point 1 is t = 0.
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

std::string linear_moments_table(const RunState& S) {
  const LinearModel& model = S.linear;
  const int slots = model.K + 1;
  // Slots count from 1 and the names from 0; the slot after the last structure has no name of its
  // own.
  const auto slot_name = [&](int i) { return std::string(i == slots ? "all" : model.structure_name[i - 1]); };
  std::string table;
  {
    Row header(table);
    for (const char* column : {"t", "slot", "p", "p_se"}) header.text(column);
    for (int k = 0; k < model.n; ++k)
      for (const char* column : {"partial_mean", "partial_second", "mean", "variance"}) {
        const std::string name = std::string(model.component_name[k]) + "_" + column;
        header.text(name);
        header.text(name + "_se");
      }
    // Pairs run (1,2), (1,3), (2,3) for three components, and index q of YX and YX2 below must
    // count them in this order. A single component has no such columns.
    for (int a = 0; a < model.n; ++a)
      for (int b = a + 1; b < model.n; ++b) {
        const std::string name =
            std::string(model.component_name[a]) + "_" + model.component_name[b] + "_partial_cross";
        header.text(name);
        header.text(name + "_se");
      }
  }
  const RunSums& sums = S.sums;
  const double N = static_cast<double>(S.NTRAJ);
  for (int m = 1; m <= S.NTIME1; ++m)
    for (int i = 1; i <= slots; ++i) {
      const bool all = i == slots;
      const double n = all ? N : sums.TTNL(i, m);
      const double p = all ? 1.0 : n / N;
      Row row(table);
      row.number(static_cast<double>(m - 1) * S.H0);
      row.text(slot_name(i));
      row.number(p);
      row.number(standard_error(p * (1.0 - p), N));
      for (int k = 1; k <= model.n; ++k)
        component_moments(row, sums.YM(k, i, m) / N, sums.YD(k, i, m) / N, sums.YC(k, i, m) / N,
                          sums.YQ(k, i, m) / N, p, n, N);
      for (int q = 1; q <= model.n * (model.n - 1) / 2; ++q) {
        const double x = sums.YX(q, i, m) / N, x2 = sums.YX2(q, i, m) / N;
        row.number(x);
        row.number(standard_error(x2 - x * x, N));
      }
    }
  return table;
}

std::string linear_densities_table(const RunState& S) {
  const LinearModel& model = S.linear;
  const DensityChoice& d = S.densities;
  const int slots = model.K + 1;
  std::string table = "t,slot,component,left,right,density,density_se,mass,mass_se\n";
  const double N = static_cast<double>(S.NTRAJ);
  const double width = (d.hi - d.lo) / d.cells;
  const double infinity = std::numeric_limits<double>::infinity();
  for (int j = 1; j <= d.instants; ++j)
    for (int i = 1; i <= slots; ++i)
      for (int c = 1; c <= d.count; ++c)
        for (int l = 1; l <= d.cells + 2; ++l) {
          const bool inside = l >= 2 && l <= d.cells + 1;
          const double q = S.sums.D(c, i, j, l) / N;
          const double q_se = standard_error(q * (1.0 - q), N);
          Row row(table);
          row.number(static_cast<double>(std::nearbyint(d.at[j - 1] / S.H0)) * S.H0);
          row.text(i == slots ? "all" : model.structure_name[i - 1]);
          row.text(model.component_name[d.component[c - 1] - 1]);
          row.number(l == 1 ? -infinity : d.lo + (d.hi - d.lo) * (l - 2) / d.cells);
          row.number(l == d.cells + 2 ? infinity : d.lo + (d.hi - d.lo) * (l - 1) / d.cells);
          row.number(q / width, inside);
          row.number(q_se / width, inside);
          row.number(q);
          row.number(q_se);
        }
  return table;
}

}  // namespace

TableContents linear_tables(const RunState& S) { return {linear_moments_table(S), linear_densities_table(S)}; }

TableContents result_tables(const RunState& S, const Estimates& E) {
  return {moments_table(S, E), densities_table(S, E)};
}

}  // namespace rsmc
