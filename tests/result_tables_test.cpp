#include "results/result_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine_system/block_loop.h"
#include "run/finish_estimates.h"
#include "run/start_up.h"
#include "engine_system/trajectory_loop.h"

namespace rsmc {
namespace {

// A CSV table of the program's: its header's column names and its rows of fields.
struct Table {
  std::map<std::string, std::size_t> column;
  std::vector<std::vector<std::string>> rows;

  const std::string& at(std::size_t row, const std::string& name) const { return rows[row].at(column.at(name)); }
  double number(std::size_t row, const std::string& name) const { return std::strtod(at(row, name).c_str(), nullptr); }
};

Table parse(const std::string& text) {
  Table t;
  std::istringstream lines(text);
  std::string line;
  for (bool header = true; std::getline(lines, line); header = false) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
      if (c == ',')
        fields.emplace_back();
      else
        fields.back().push_back(c);
    }
    if (header)
      for (std::size_t i = 0; i < fields.size(); ++i) t.column[fields[i]] = i;
    else
      t.rows.push_back(fields);
  }
  return t;
}

// The columns of component K begin with yK_.
std::string column_prefix(int k) {
  std::string y = "y";
  y.append(std::to_string(k)).append("_");
  return y;
}

// The system's run of N trajectories, keeping the tables' sums.
std::unique_ptr<RunState> started_with_tables(int N) { return start_up({.trajectories = N, .tables = true}); }

// Each trajectory's structure and state at every grid point, kept as the system's routines run it.
struct Sample {
  std::vector<int> L;
  std::vector<double> Y;  // 4 components a grid point
};

struct KeepingSteps {
  SystemSteps system;
  Sample& sample;

  void keep(int L, int m) {
    sample.L[m - 1] = L;
    for (int k = 0; k < 4; ++k) sample.Y[4 * (m - 1) + k] = system.S.Y.data[k];
  }
  void start(Trajectory& tr) {
    system.start(tr);
    keep(tr.L, 1);
  }
  void next_switch(Trajectory& tr) { system.next_switch(tr); }
  void euler(Trajectory& tr, StepEnd end) { system.euler(tr, end); }
  void record(const Trajectory& tr) {
    system.record(tr);
    keep(tr.L, tr.JJ);
  }
};

// The standard errors of the tables against the same quantities computed directly from the
// trajectories' values, by the textbook formulas and two passes in long double: the sample mean
// and its variance over N for the partial moments, over the n trajectories in the slot for the
// conditional ones, the central fourth moment for the variance. Switching that changes the
// structure often fills the three slots, and a structure no trajectory is in leaves its
// conditional moments empty.
TEST(ResultTables, StandardErrorsAreThoseOfTheTrajectoriesThemselves) {
  constexpr int N = 3000;
  const auto S = started_with_tables(N);
  S->INTENS = SwitchingRule::constant_rates;
  S->V(1, 2) = 1.5, S->V(2, 1) = 1.0;
  total_rates(*S);
  const double width = S->HSE1(1);
  const int points = S->NTIME1;
  std::vector<Sample> samples(N, Sample{std::vector<int>(points), std::vector<double>(4 * points)});
  for (int t = 0; t < N; ++t) {
    S->ITRAJ = t + 1;
    KeepingSteps steps{SystemSteps{*S}, samples[t]};
    run_trajectory(*S, S->tr, steps);
  }
  const TableContents tables = result_tables(*S, *finish_estimates(*S));
  const Table moments = parse(tables[0]);
  const Table densities = parse(tables[1]);
  ASSERT_EQ(moments.rows.size(), 4u * points);
  ASSERT_EQ(densities.rows.size(), 6u * 4 * 4 * 100);

  // The estimates agree to rounding. The errors agree to the rounding of sums of powers: where a
  // slot holds a trajectory or two, a variance that is 0 comes out of them as about 1e-16 and its
  // error as its square root; an error taken over N - 1 instead of N differs by 4e-6 and more.
  const auto expect_near = [](double got, long double want, const std::string& what) {
    const bool error = what.ends_with("_se");
    const double tolerance = error ? 1e-6 + 1e-7 * std::fabs(static_cast<double>(want)) : 1e-12 + 1e-9 * std::fabs(static_cast<double>(want));
    EXPECT_NEAR(got, static_cast<double>(want), tolerance) << what;
  };
  const char* const slots[4] = {"1", "2", "3", "all"};
  int empty_slots = 0;
  for (int m = 1; m <= points; ++m)
    for (int i = 1; i <= 4; ++i) {
      const std::size_t row = 4 * static_cast<std::size_t>(m - 1) + (i - 1);
      ASSERT_EQ(moments.at(row, "slot"), slots[i - 1]);
      const auto in = [&](const Sample& s) { return i == 4 || s.L[m - 1] == i; };
      long double n = 0;
      for (const Sample& s : samples) n += in(s);
      const long double p = n / N;
      expect_near(moments.number(row, "p"), p, "p");
      expect_near(moments.number(row, "p_se"), std::sqrt(p * (1 - p) / N), "p_se");
      for (int k = 1; k <= 4; ++k) {
        const std::string y = column_prefix(k);
        const auto value = [&](const Sample& s) { return static_cast<long double>(s.Y[4 * (m - 1) + (k - 1)]); };
        // The mean of f over the COUNT samples that KEEP takes, their variance over COUNT and
        // their fourth central moment.
        struct Moments {
          long double mean = 0, var = 0, fourth = 0;
        };
        const auto moments_of = [&](auto f, auto keep, long double count) {
          Moments r;
          for (const Sample& s : samples)
            if (keep(s)) r.mean += f(s);
          r.mean /= count;
          for (const Sample& s : samples)
            if (keep(s)) {
              const long double d = f(s) - r.mean;
              r.var += d * d / count;
              r.fourth += d * d * d * d / count;
            }
          return r;
        };
        const auto all = [](const Sample&) { return true; };
        const Moments first = moments_of([&](const Sample& s) { return in(s) ? value(s) : 0; }, all, N);
        const Moments second = moments_of([&](const Sample& s) { return in(s) ? value(s) * value(s) : 0; }, all, N);
        expect_near(moments.number(row, y + "partial_mean"), first.mean, y + "partial_mean");
        expect_near(moments.number(row, y + "partial_mean_se"), std::sqrt(first.var / N), y + "partial_mean_se");
        expect_near(moments.number(row, y + "partial_second"), second.mean, y + "partial_second");
        expect_near(moments.number(row, y + "partial_second_se"), std::sqrt(second.var / N), y + "partial_second_se");
        if (n == 0) {
          ++empty_slots;
          for (const char* c : {"mean", "mean_se", "variance", "variance_se"}) EXPECT_EQ(moments.at(row, y + c), "");
          continue;
        }
        const Moments within = moments_of(value, in, n);
        expect_near(moments.number(row, y + "mean"), within.mean, y + "mean");
        expect_near(moments.number(row, y + "mean_se"), std::sqrt(within.var / n), y + "mean_se");
        expect_near(moments.number(row, y + "variance"), within.var, y + "variance");
        expect_near(moments.number(row, y + "variance_se"), std::sqrt((within.fourth - within.var * within.var) / n),
                    y + "variance_se");
      }
    }
  // Structure 3 is never entered; structure 2 is from the first steps on.
  EXPECT_EQ(empty_slots, 4 * (points + 1));

  // Densities: the share q of all trajectories in a cell, q/width, and sqrt(q(1 - q)/N)/width.
  for (std::size_t row = 0; row < densities.rows.size(); ++row) {
    const int j = static_cast<int>(row / 1600) + 1;
    const std::string slot = densities.at(row, "slot");
    const int k = std::stoi(densities.at(row, "component"));
    const double left = densities.number(row, "left"), right = densities.number(row, "right");
    const int m = S->NP(j);
    long double count = 0;
    for (const Sample& s : samples) {
      const double v = s.Y[4 * (m - 1) + (k - 1)];
      count += (slot == "all" || std::to_string(s.L[m - 1]) == slot) && left <= v && v < right;
    }
    const long double q = count / N;
    expect_near(densities.number(row, "t"), (m - 1) * S->H0, "t");
    expect_near(densities.number(row, "density"), q / width, "density");
    expect_near(densities.number(row, "density_se"), std::sqrt(q * (1 - q) / N) / width, "density_se");
  }
}

// At t = 0 every trajectory is in structure 1 and each component is normal with variance 1, so the
// standard errors have a closed form: 1/sqrt(N) for the mean, sqrt((4μ² + 2)/N) for the raw second
// moment (Var Y² of a normal), sqrt(2/N) for the variance (its fourth central moment is 3), and 0
// for the probability. Estimated from 10^5 trajectories, each lies within about 1 % of its value
// (at most 3.2/sqrt(N) relative, for the variance's); 5 % is beyond four and a half times that.
TEST(ResultTables, StandardErrorsAtTheStartHaveTheirClosedForm) {
  constexpr int N = 100000;
  const auto S = started_with_tables(N);
  testing::internal::CaptureStdout();
  block_trajectory_loop(*S, 2);
  testing::internal::GetCapturedStdout();
  const Table moments = parse(result_tables(*S, *finish_estimates(*S))[0]);
  const double mu[4] = {-0.3, 0.1, -0.3, 0.01};
  for (std::size_t row : {0u, 3u}) {  // structure 1 and all trajectories
    EXPECT_EQ(moments.number(row, "p_se"), 0.0);
    for (int k = 1; k <= 4; ++k) {
      const std::string y = column_prefix(k);
      const std::pair<const char*, double> expected[] = {
          {"partial_mean_se", 1.0},
          {"mean_se", 1.0},
          {"partial_second_se", std::sqrt(4 * mu[k - 1] * mu[k - 1] + 2)},
          {"variance_se", std::sqrt(2.0)},
      };
      for (const auto& [column, times_sqrt_n] : expected)
        EXPECT_NEAR(moments.number(row, y + column) * std::sqrt(N), times_sqrt_n, 0.05 * times_sqrt_n) << y + column;
    }
  }
}

}  // namespace
}  // namespace rsmc
