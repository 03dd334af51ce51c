#include "engine_system/linear_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_fast/linear_fast.h"
#include "engine_system/block_loop.h"
#include "run/start_up.h"
#include "model_text.h"

namespace rsmc::test {
namespace {

template <class T, int R>
bool same_bits(const Sized<T, R>& a, const Sized<T, R>& b) {
  return a.data.size() == b.data.size() &&
         (a.data.empty() || std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(T)) == 0);
}

// The system's model run as a linear model: every density instant of the system, every component;
// without TABLES the sums of the six files alone.
RunOptions as_linear(RunOptions options, bool tables = true) {
  options.general = true;
  options.tables = tables;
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
// on any number of threads and in segments of any size, with the tables' sums or without them.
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
    for (const bool tables : {true, false}) {
    SCOPED_TRACE(tables ? "with the tables" : "without the tables");
    auto linear = start_up(as_linear(c.options, tables));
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
    if (!tables) {
      for (const auto* a : {&linear->sums.YC, &linear->sums.YQ, &linear->sums.YX, &linear->sums.YX2}) EXPECT_TRUE(a->data.empty());
      EXPECT_TRUE(linear->sums.D.data.empty());
      continue;
    }
    // The density counts of the window [-4, 4) in 100 cells are the system's histograms.
    for (int i = 1; i <= kSlots; ++i)
      for (int j = 1; j <= kInstants; ++j)
        for (int l = 1; l <= kCells; ++l)
          for (int k = 1; k <= kComponents; ++k) ASSERT_EQ(system->sums.P(k, i, j, l), linear->sums.D(k, i, j, l + 1));
    }
  }
}

// Under the exact scheme a run without the tables simulates only the components that the six
// files need, Y1, Y2 and whatever their rows read in any structure: its sums of those, its
// occupation counts and its histograms of Y1 are those of the run with the tables, on either
// engine. The system's model, where Y1 and Y2 read nothing else, and couplings that make them
// read Y3, and through Y3 Y4, in one structure only.
TEST(LinearLoop, ExactSchemeWithoutTablesKeepsTheSixFilesSums) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> reads;  // structure, row, column (from 1) of A set to 0.3
  };
  const Case cases[] = {
      {"the system's model", {}},
      {"Y1 reads Y3 in structure 2", {{2, 1, 3}}},
      {"Y2 reads Y3, which reads Y4, in structure 3", {{3, 2, 3}, {3, 3, 4}}},
  };
  for (const Case& c : cases)
    for (const Engine engine : {Engine::system, Engine::fast}) {
      SCOPED_TRACE(std::string(c.name) + (engine == Engine::fast ? ", fast engine" : ", system engine"));
      std::unique_ptr<RunState> run[2];
      for (const bool tables : {false, true}) {
        RunOptions options = as_linear({.trajectories = 3000, .step = 0.1, .switching = SwitchingRule::at_candidate,
                                        .engine = engine, .segment_size = 1100}, tables);
        options.scheme = Scheme::exact;
        for (const auto& [L, i, j] : c.reads) options.linear.in[L - 1].A[i - 1][j - 1] = 0.3;
        run[tables] = start_up(options);
        if (engine == Engine::fast)
          linear_fast_loop(*run[tables], 2);
        else
          linear_trajectory_loop(*run[tables], 2);
      }
      const RunState &plain = *run[0], &tables = *run[1];
      EXPECT_GT(plain.sums.TTNL(2, plain.NTIME1), 0.0) << "the structures switch";
      for (int k = 1; k <= 2; ++k)
        for (int i = 1; i <= kSlots; ++i)
          for (int m = 1; m <= plain.NTIME1; ++m) {
            ASSERT_EQ(std::memcmp(&plain.sums.YM(k, i, m), &tables.sums.YM(k, i, m), sizeof(double)), 0) << k << i << m;
            ASSERT_EQ(std::memcmp(&plain.sums.YD(k, i, m), &tables.sums.YD(k, i, m), sizeof(double)), 0) << k << i << m;
          }
      EXPECT_TRUE(same_bits(plain.sums.TTNL, tables.sums.TTNL));
      for (int i = 1; i <= kSlots; ++i)
        for (int j = 1; j <= kInstants; ++j)
          for (int l = 1; l <= kCells; ++l) ASSERT_EQ(plain.sums.P(1, i, j, l), tables.sums.P(1, i, j, l));
    }
}

// Whether two runs' sums are the same to the bit, array by array.
testing::AssertionResult same_sums(const RunSums& x, const RunSums& y) {
  const auto a = x.arrays(), b = y.arrays();
  for (std::size_t q = 0; q < a.size(); ++q)
    if (!(a[q].size() == b[q].size() && (a[q].empty() || std::memcmp(a[q].data(), b[q].data(), a[q].size_bytes()) == 0)))
      return testing::AssertionFailure() << RunSums::kNames[q] << " differs";
  return testing::AssertionSuccess();
}

// The fast engine's linear-model loop gives the same sums whatever the threads and the segments'
// chunks: each chunk's from zero, added in chunk order; under either scheme (the exact one's lanes
// over several chunks, one of them partial).
TEST(LinearLoop, FastLoopSameSumsOnAnyNumberOfThreads) {
  for (const Scheme scheme : {Scheme::euler, Scheme::exact}) {
    SCOPED_TRACE(scheme == Scheme::exact ? "exact" : "euler");
    RunOptions options = as_linear({.trajectories = 20000, .switching = SwitchingRule::at_candidate, .engine = Engine::fast});
    options.scheme = scheme;
    auto one = start_up(options);
    linear_fast_loop(*one, 1);
    for (const int threads : {2, 5}) {
      auto many = start_up(options);
      linear_fast_loop(*many, threads);
      EXPECT_TRUE(same_sums(one->sums, many->sums)) << " on " << threads << " threads";
    }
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
    EXPECT_TRUE(same_sums(one->sums, many->sums)) << " on " << threads << " threads";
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
    EXPECT_TRUE(same_sums(alone->sums, side->sums)) << " side by side";
  }
}

// Under the exact scheme the fast engine takes eight trajectories to a vector, and each of them
// has the draws and the states of the loop one trajectory after another: with one trajectory to a
// segment, where no sum's rounding depends on the order of the trajectories, the two give the same
// sums bit for bit. The system's model, and random models (several initial structures, two
// noises, three structures), their laws as they are and fifteen times as strong, so that many
// steps hold a switch and some several; on steps of 0.1 and 0.05.
TEST(LinearLoop, FastExactLanesHoldTheStatesOfTheLoopOneAtATime) {
  struct Case {
    std::string name;
    RunOptions options;
  };
  const auto exact = [](RunOptions o, double step) {
    o.engine = Engine::fast, o.scheme = Scheme::exact, o.step = step, o.segment_size = 1, o.trajectories = 400;
    return o;
  };
  const auto general = [](LinearModel m, double strength) {
    for (auto& row : m.law)
      for (Law& law : row) law.c *= strength, law.a *= strength, law.bound *= strength;
    RunOptions o{.linear = m, .general = true};
    o.densities.count = m.n;
    for (int k = 0; k < m.n; ++k) o.densities.component[k] = k + 1;
    o.densities.instants = 3;
    o.densities.at[1] = 0.5, o.densities.at[2] = 1.0;
    return o;
  };
  std::vector<Case> cases = {{"the system's model", exact(as_linear({.switching = SwitchingRule::at_candidate}), 0.1)}};
  for (const std::uint64_t seed : {3, 4, 12})
    for (const double strength : {1.0, 15.0})
      cases.push_back({"random model " + std::to_string(seed) + " times " + std::to_string(strength),
                       exact(general(random_model(seed), strength), seed == 4 ? 0.05 : 0.1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto S = start_up(c.options);
    RunSums lanes = S->sums, alone = S->sums;
    for (std::int64_t s = 0; s < c.options.trajectories; ++s) {
      lanes += simulate_linear_fast_segment(*S, s, 1)->sums;
      alone += simulate_linear_fast_segment_alone(*S, s, 1)->sums;
    }
    EXPECT_TRUE(same_sums(lanes, alone));
  }
}

}  // namespace
}  // namespace rsmc::test
