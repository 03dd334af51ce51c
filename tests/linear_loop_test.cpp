#include "engine_system/linear_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_fast/linear_fast.h"
#include "engine_system/block_loop.h"
#include "run/start_up.h"

namespace rsmc::test {
namespace {

template <class T, int R>
bool same_bits(const Sized<T, R>& a, const Sized<T, R>& b) {
  return a.data.size() == b.data.size() &&
         (a.data.empty() || std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(T)) == 0);
}

// The system's model run as a linear model: every density instant of the system, every component.
RunOptions as_linear(RunOptions options) {
  options.general = true;
  options.tables = true;
  options.linear = linear_of(options.model);
  DensityChoice& d = options.densities;
  d.count = 4;
  for (int k = 0; k < 4; ++k) d.component[k] = k + 1;
  d.instants = 6;
  for (int j = 0; j < 6; ++j) d.at[j] = 0.2 * j;
  return options;
}

// The system engine's linear-model loop draws the system's numbers in the system's order and does
// the system's arithmetic on them: run on the system's model, its sums are the system's own, bit
// for bit, the partial means and squares, the occupation counts and the histograms,
// on any number of threads and in segments of any size.
TEST(LinearLoop, TheSystemsModelAsALinearModelGivesTheSystemsSums) {
  struct Case {
    const char* name;
    RunOptions options;
    int threads;
  };
  RunOptions switching{.trajectories = 12000, .switching = SwitchingRule::at_candidate};
  switching.model.laws[2] = {1, 3, 0.7, 0.5, -0.2};
  switching.model.laws[3] = {2, 3, 0.4, 0.3, 1.0};
  switching.model.law_count = 4;
  const Case cases[] = {
      {"the system", {.trajectories = 12000}, 1},
      {"segments on threads", {.trajectories = 12000, .segment_size = 2500}, 3},
      {"three structures, candidate rule", switching, 2},
      // Many chunks on every core: each range of grid points must take them in order.
      {"every core", {.trajectories = 40000, .switching = SwitchingRule::at_candidate}, std::max(thread_count(), 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions with_tables = c.options;
    with_tables.tables = true;  // every component's histograms, not only those of the six files
    auto system = start_up(with_tables);
    block_trajectory_loop(*system, c.threads);
    auto linear = start_up(as_linear(c.options));
    linear_trajectory_loop(*linear, c.threads);
    for (int k = 1; k <= kComponents; ++k)
      for (int i = 1; i <= kSlots; ++i)
        for (int m = 1; m <= system->NTIME1; ++m) {
          ASSERT_EQ(std::memcmp(&system->sums.YM(k, i, m), &linear->sums.YM(k, i, m), sizeof(double)), 0);
          ASSERT_EQ(std::memcmp(&system->sums.YD(k, i, m), &linear->sums.YD(k, i, m), sizeof(double)), 0);
        }
    EXPECT_TRUE(same_bits(system->sums.TTNL, linear->sums.TTNL));
    for (int i = 1; i <= kSlots; ++i)
      for (int j = 1; j <= kInstants; ++j)
        for (int l = 1; l <= kCells; ++l)
          ASSERT_EQ(system->sums.P(1, i, j, l), linear->sums.P(1, i, j, l));
    // The density counts of the window [-4, 4) in 100 cells are the system's histograms.
    for (int i = 1; i <= kSlots; ++i)
      for (int j = 1; j <= kInstants; ++j)
        for (int l = 1; l <= kCells; ++l)
          for (int k = 1; k <= kComponents; ++k) ASSERT_EQ(system->sums.P(k, i, j, l), linear->sums.D(k, i, j, l + 1));
  }
}

// Every sum of A and B the same bits, WHAT saying which run B is.
void expect_same_sums(const RunSums& one, const RunSums& other, const std::string& what) {
  const auto a = one.arrays(), b = other.arrays();
  for (std::size_t q = 0; q < a.size(); ++q)
    EXPECT_TRUE(a[q].size() == b[q].size() && (a[q].empty() || std::memcmp(a[q].data(), b[q].data(), a[q].size_bytes()) == 0))
        << RunSums::kNames[q] << what;
}

// The fast engine's linear-model loop gives the same sums whatever the threads and the segments'
// chunks: each chunk's from zero, added in chunk order.
TEST(LinearLoop, FastLoopSameSumsOnAnyNumberOfThreads) {
  const RunOptions options = as_linear({.trajectories = 9000, .switching = SwitchingRule::at_candidate, .engine = Engine::fast});
  auto one = start_up(options);
  linear_fast_loop(*one, 1);
  for (const int threads : {2, 5}) {
    auto many = start_up(options);
    linear_fast_loop(*many, threads);
    expect_same_sums(one->sums, many->sums, " on " + std::to_string(threads) + " threads");
  }
}

// Under the exact scheme the system engine draws a chunk's searches first and its normals after
// them, the quick pass keeping what the searches found: the sums are the same bits on any number
// of threads, with two initial structures drawn and steps split at switching instants.
TEST(LinearLoop, ExactSchemeSameSumsOnAnyNumberOfThreads) {
  RunOptions options = as_linear({.trajectories = 3000, .step = 0.1, .segment_size = 1100});
  options.scheme = Scheme::exact;
  options.linear.p0[0] = 0.75, options.linear.p0[1] = 0.25;
  auto one = start_up(options);
  linear_trajectory_loop(*one, 1);
  EXPECT_GT(one->sums.TTNL(2, 1), 0.0) << "the initial structures are drawn";
  for (const int threads : {2, 5}) {
    auto many = start_up(options);
    linear_trajectory_loop(*many, threads);
    expect_same_sums(one->sums, many->sums, " on " + std::to_string(threads) + " threads");
  }
}

// The trajectories that never switch inside a grid step, side by side, give the bits they give
// one at a time: with switching, and with three initial structures, whose lanes never mix.
TEST(LinearLoop, ExactSchemeQuietTrajectoriesSideBySideAsAlone) {
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "initial structures drawn" : "one initial structure");
    RunOptions options = as_linear({.trajectories = 2000, .step = 0.05, .segment_size = 2000});
    options.scheme = Scheme::exact;
    if (drawn) options.linear.p0[0] = 0.5, options.linear.p0[1] = 0.3, options.linear.p0[2] = 0.2;
    const auto S = start_up(options);
    const auto alone = simulate_linear_segment(*S, 0, 2, false, false);
    const auto side = simulate_linear_segment(*S, 0, 2, false, true);
    EXPECT_GT(alone->sums.TTNL(1, S->NTIME1), 500.0);
    expect_same_sums(alone->sums, side->sums, " side by side");
  }
}

}  // namespace
}  // namespace rsmc::test
