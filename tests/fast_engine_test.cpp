#include "engine_fast/fast_engine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "engine_system/block_loop.h"
#include "run/start_up.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

// Whether two runs' sums are the same to the bit, array by array; the first difference named.
testing::AssertionResult same_sums(const RunSums& a, const RunSums& b) {
  const auto x = a.arrays();
  const auto y = b.arrays();
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].size() != y[i].size()) return testing::AssertionFailure() << RunSums::kNames[i] << ": another shape";
    for (std::size_t e = 0; e < x[i].size(); ++e)
      if (std::bit_cast<std::uint64_t>(x[i][e]) != std::bit_cast<std::uint64_t>(y[i][e]))
        return testing::AssertionFailure() << RunSums::kNames[i] << "[" << e << "]: " << x[i][e] << " against " << y[i][e];
  }
  return testing::AssertionSuccess();
}

std::unique_ptr<RunState> fast_run(RunOptions config, int threads, const std::vector<std::array<double, 3>>& rates = {}) {
  config.engine = Engine::fast;
  auto S = start_up(config);
  if (!rates.empty()) set_rates(*S, rates);
  testing::internal::CaptureStdout();
  fast_trajectory_loop(*S, threads);
  testing::internal::GetCapturedStdout();
  return S;
}

// Constant rates high enough that many grid steps hold two or more switches, through all three
// structures.
const std::vector<std::array<double, 3>> kBusy = {{1, 2, 90.0}, {1, 3, 30.0}, {2, 1, 60.0}, {2, 3, 60.0}, {3, 1, 120.0}};

// The chunks' sums are added in chunk order whoever simulated them: the same bits on one, two,
// three and seven threads, with and without the tables, with the system's law and with many
// switches in a step, over segments (the second one partial).
TEST(FastEngine, TheSameBitsOnAnyNumberOfThreads) {
  struct Case {
    const char* name;
    RunOptions config;
    std::vector<std::array<double, 3>> rates;
  };
  const Case cases[] = {
      {"the system's law", {.trajectories = 30000}, {}},
      {"the tables, the law at the candidates", {.trajectories = 30000, .switching = SwitchingRule::at_candidate, .tables = true}, {}},
      {"many switches in a step, constant rates", {.trajectories = 20000, .switching = SwitchingRule::constant_rates, .tables = true}, kBusy},
      {"three segments, the last partial", {.trajectories = 2 * 10000 + 9001, .step = 0.05, .segment_size = 10000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto one = fast_run(c.config, 1, c.rates);
    for (const int threads : {2, 3, 7}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(same_sums(fast_run(c.config, threads, c.rates)->sums, one->sums));
    }
  }
}

// A segment simulated alone (as a rank of an MPI job does) has the sums of the same segment in
// the loop over the run.
TEST(FastEngine, ASegmentAloneHasTheSumsItHasInTheRun) {
  RunOptions config{.trajectories = 20000 + 5000, .step = 0.05, .engine = Engine::fast, .segment_size = 10000};
  auto S = start_up(config);
  const auto whole = fast_run(config, 2);
  RunSums added(S->NTIME1, S->TABLES);
  for (std::int64_t s = 0; s < 3; ++s) added += simulate_fast_segment(*S, s, 3)->sums;
  EXPECT_TRUE(same_sums(added, whole->sums));
}

// Y3 and Y4 are simulated only for the tables, and leave Y1 and Y2 as they are: the sums the six
// files are made of are the same to the bit with and without the tables.
TEST(FastEngine, TheTablesChangeNoSumOfTheSixFiles) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "many switches" : "the system's law");
    RunOptions config{.trajectories = 20000, .switching = busy ? SwitchingRule::constant_rates : SwitchingRule::at_entry};
    const auto plain = fast_run(config, 2, busy ? kBusy : std::vector<std::array<double, 3>>{});
    config.tables = true;
    const auto tables = fast_run(config, 2, busy ? kBusy : std::vector<std::array<double, 3>>{});
    EXPECT_TRUE(same_sums(*[&] {
      auto s = std::make_unique<RunSums>(tables->sums);
      s->YC = plain->sums.YC, s->YQ = plain->sums.YQ;
      for (int m = 1; m <= tables->NTIME1; ++m)
        for (int i = 1; i <= kSlots; ++i)
          for (int k = 3; k <= 4; ++k) s->YM(k, i, m) = s->YD(k, i, m) = 0.0;
      for (std::size_t e = 0; e < std::size(s->P.data); ++e)
        if (e % kComponents != 0) s->P.data[e] = 0.0;
      return s;
    }(), plain->sums));
    // Without the tables the second component's histograms are not formed, as in the system's run.
    EXPECT_EQ(plain->sums.P(2, kSlots, 1, 50), 0.0);
    EXPECT_GT(tables->sums.P(2, kSlots, 1, 50), 0.0);
  }
}

// Every trajectory is counted in one structure at every grid point, and in the histograms at every
// instant unless it lies outside the cells, under the system's law (most trajectories never
// switch) and under one where all do; the runs of two streams differ.
TEST(FastEngine, CountsEveryTrajectoryOnceAndStreamsDiffer) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "many switches" : "the system's law");
    const auto rates = busy ? kBusy : std::vector<std::array<double, 3>>{};
    RunOptions config{.trajectories = 12345, .switching = busy ? SwitchingRule::constant_rates : SwitchingRule::at_entry,
                     .tables = true};
    const auto S = fast_run(config, 2, rates);
    for (int m = 1; m <= S->NTIME1; ++m) {
      double n = 0.0;
      for (int i = 1; i <= kStructures; ++i) n += S->sums.TTNL(i, m);
      ASSERT_EQ(n, 12345.0) << "grid point " << m;
    }
    for (int j = 1; j <= kInstants; ++j) {
      double in_cells = 0.0, by_structure = 0.0;
      for (int l = 1; l <= kCells; ++l) {
        in_cells += S->sums.P(1, kSlots, j, l);
        for (int i = 1; i <= kStructures; ++i) by_structure += S->sums.P(1, i, j, l);
      }
      EXPECT_EQ(in_cells, by_structure);
      EXPECT_LE(in_cells, 12345.0);
      EXPECT_GT(in_cells, 12345.0 * 0.99);
    }
    config.stream = 1;
    EXPECT_FALSE(same_sums(fast_run(config, 2, rates)->sums, S->sums));
  }
}

// The parts of a split step each take a normal of their own, with the variance of their length.
// Without forcing, from the state 0, the first step's Y2 is the noise alone, sigma^2·h in
// variance however the step is split; and Y1^2 + Y2^2 grows by sigma^2·h a step, times 1 + h^2 at
// most for the oscillator: sigma^2 <= E[Y1^2 + Y2^2](1) <= 1.006·sigma^2. Here most steps hold a
// switch; a normal taken twice, in a step or in two, shows far beyond 4.5 standard errors.
TEST(FastEngine, EachPartOfASplitStepTakesANormalOfItsOwn) {
  RunOptions config{.trajectories = 20000, .switching = SwitchingRule::constant_rates};
  config.model.forcing_cos = config.model.forcing_sin = 0.0;
  for (int k = 0; k < 4; ++k) config.model.initial_sd[k] = config.model.initial_mean[k] = 0.0;
  config.model.noise2 = 1.0;
  const auto S = fast_run(config, 2, kBusy);
  const double n = 20000.0, h = S->H0, all = kSlots;
  EXPECT_NEAR(S->sums.YD(2, all, 2) / n, h, 4.5 * h * std::sqrt(2.0 / n));
  const double energy = (S->sums.YD(1, all, S->NTIME1) + S->sums.YD(2, all, S->NTIME1)) / n;
  EXPECT_GE(energy, 1.0 - 4.5 * std::sqrt(2.0 / n));
  EXPECT_LE(energy, 1.006 + 4.5 * std::sqrt(2.0 / n));
  // And the law switched: the trajectories spend most of the time outside the initial structure.
  double left_initial = 0.0;
  for (int m = 2; m <= S->NTIME1; ++m) left_initial += n - S->sums.TTNL(1, m);
  EXPECT_GT(left_initial, 0.5 * n * (S->NTIME1 - 1));
}

// The calls that start inside a step take the forcing at their own start. With no noise, no
// spread of the initial state and the same forcing in every structure, a trajectory differs from
// another only in where its steps are split, by about 1e-4; the fast engine's means agree with
// the system engine's within 2e-5, and the forcing of the step's start for those calls would
// move them by about 1e-3.
TEST(FastEngine, CallsInsideAStepTakeTheForcingAtTheirStart) {
  RunOptions config{.trajectories = 20000, .switching = SwitchingRule::constant_rates};
  for (int k = 0; k < 4; ++k) config.model.initial_sd[k] = 0.0;
  for (double& c : config.model.factor) c = 1.0;
  config.model.noise2 = 0.0;
  const auto fast = fast_run(config, 2, kBusy);
  auto system = start_up(config);
  set_rates(*system, kBusy);
  testing::internal::CaptureStdout();
  block_trajectory_loop(*system, 2);
  testing::internal::GetCapturedStdout();
  const double n = 20000.0;
  double most = 0.0;
  for (int m = 1; m <= fast->NTIME1; ++m)
    for (int k = 1; k <= 2; ++k) {
      SCOPED_TRACE(testing::Message() << "Y" << k << " at grid point " << m);
      ASSERT_NEAR(fast->sums.YM(k, kSlots, m) / n, system->sums.YM(k, kSlots, m) / n, 2e-5);
      most = std::max(most, std::fabs(fast->sums.YM(k, kSlots, m) - system->sums.YM(k, kSlots, m)) / n);
    }
  std::printf("the engines' means at most %.2g apart\n", most);
}

}  // namespace
}  // namespace rsmc::test
