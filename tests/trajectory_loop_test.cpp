#include "engine_system/trajectory_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "run/finish_estimates.h"
#include "run/start_up.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

Gen gen_of(const RunState& S) {
  return Gen{{S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9}};
}

TEST(TrajectoryLoop, FirstTrajectoryStaysInStructureOne) {
  auto S = start_up();
  run_trajectory(*S);
  EXPECT_EQ(draws_between(Gen{}, gen_of(*S)), 211);  // 8 + 3 + 100 steps of 2
  EXPECT_EQ(S->tr.T1, 2.434112526347293);
  EXPECT_EQ(S->tr.L1, 2);
  EXPECT_EQ(S->tr.L, 1);
  EXPECT_EQ(S->tr.T, 1.0000000000000007);
  EXPECT_EQ(S->Y(1), 2.2252753476329046);
  EXPECT_EQ(S->Y(2), 1.6961930401233662);
  EXPECT_EQ(S->Y(3), 0.2995326881581);
  EXPECT_EQ(S->Y(4), 1.0221686410126463);
}

TEST(TrajectoryLoop, SeventhTrajectorySwitchesBeforeGridPoint98) {
  auto S = start_up();
  for (int i = 1; i <= 6; ++i) run_trajectory(*S);
  EXPECT_EQ(S->sums.TTNL(2, 101), 0.0);  // trajectories 1 to 6 see no switch
  const Gen before = gen_of(*S);
  run_trajectory(*S);
  // 8 + 3 + 101 Euler calls of 2 + the switch's 45 candidates of 3.
  EXPECT_EQ(draws_between(before, gen_of(*S)), 348);
  EXPECT_EQ(S->sums.TTNL(2, 97), 0.0);
  EXPECT_EQ(S->sums.TTNL(2, 98), 1.0);
  EXPECT_EQ(S->tr.L, 2);
  EXPECT_EQ(S->tr.L1, 1);
  EXPECT_EQ(S->tr.T1, 448.85043649537903);
  EXPECT_EQ(S->Y(1), -1.1523651813050892);
  EXPECT_EQ(S->Y(2), 1.305860852690995);
  EXPECT_EQ(S->Y(3), 2.10057426595309);
  EXPECT_EQ(S->Y(4), -0.13296737704160372);
}

// A trajectory at the start of grid step 2, structure 1, with a chosen next instant.
std::unique_ptr<RunState> at_first_step(double T1) {
  auto S = start_up();
  S->tr.T = 0.0;
  S->tr.L = 1;
  S->tr.L1 = 2;
  S->tr.T1 = T1;
  S->tr.JJ = 2;
  return S;
}

TEST(GridStep, InstantsThatNeverFallInsideAStep) {
  const double instants[] = {0.01, 0.0, INFINITY, NAN};
  for (double T1 : instants) {
    SCOPED_TRACE(T1);
    auto S = at_first_step(T1);
    const Gen start = gen_of(*S);
    grid_step(*S);
    EXPECT_EQ(S->tr.T, 0.01);
    EXPECT_EQ(S->tr.L, 1);
    // One Euler call of the whole step; no switch drawn.
    EXPECT_EQ(draws_between(start, gen_of(*S)), 2);
    // An instant at the step's end is then never carried out: the next step starts at T1.
    S->tr.JJ = 3;
    grid_step(*S);
    EXPECT_EQ(S->tr.L, 1);
    EXPECT_EQ(S->sums.TTNL(1, 3), 1.0);
  }
}

// Steps that carry out what grid_step asks and draw nothing: each switching instant comes from a
// script, each Euler call only advances the time and is noted. grid_step serves the plain loop and
// the block loop alike.
struct ScriptedSteps {
  std::vector<double> instants;  // T1 of each switch drawn, in turn
  std::size_t switches = 0;
  std::vector<std::pair<double, StepEnd>> calls;  // H of each Euler call and how it ends

  void start(Trajectory&) {}
  void next_switch(Trajectory& tr) {
    tr.T1 = instants.at(switches++);
    tr.L1 = 3 - tr.L;
  }
  void euler(Trajectory& tr, StepEnd end) {
    calls.emplace_back(tr.H, end);
    tr.T = tr.T + tr.H;
  }
  void record(const Trajectory&) {}
};

TEST(GridStep, InstantsAtAStepsEndAreNotCarriedOut) {
  // A step of 0.25 from 0: every time below is exact, so "at the end" means equal.
  constexpr double H0 = 0.25;
  constexpr auto at_point = StepEnd::grid_point, at_switch = StepEnd::switching_instant;
  struct Case {
    const char* what;
    double T1;
    std::vector<double> script;  // the instants the switches would draw
    std::size_t switches;        // how many of them are drawn
    std::vector<std::pair<double, StepEnd>> calls;
    int L;
  };
  const Case cases[] = {
      {"first instant at the step's end", 0.25, {}, 0, {{0.25, at_point}}, 1},
      {"first instant at the step's start", 0.0, {}, 0, {{0.25, at_point}}, 1},
      {"the instant after a switch at the step's end", 0.125, {0.25, 1.0}, 1,
       {{0.125, at_switch}, {0.125, at_point}}, 2},
      {"two switches inside the step", 0.125, {0.1875, 1.0}, 2,
       {{0.125, at_switch}, {0.0625, at_switch}, {0.0625, at_point}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trajectory tr;
    tr.L = 1;
    tr.L1 = 2;
    tr.T1 = c.T1;
    tr.JJ = 2;
    ScriptedSteps steps;
    steps.instants = c.script;
    grid_step(H0, tr, steps);
    EXPECT_EQ(steps.calls, c.calls);
    EXPECT_EQ(steps.switches, c.switches);
    EXPECT_EQ(tr.L, c.L);
    EXPECT_EQ(tr.T, 0.25);
  }
}

TEST(GridStep, SeveralSwitchesInOneStep) {
  // Intensities so high that many switches fall inside the first step; without the acceptance
  // test each switch draws 2 uniforms (waiting time, target), each Euler call 2.
  auto S = at_first_step(0.001);
  S->INTENS = SwitchingRule::constant_rates;
  S->V(1, 1) = S->V(1, 2) = 5000.0;
  S->V(2, 2) = S->V(2, 1) = 5000.0;
  const Gen start = gen_of(*S);
  grid_step(*S);
  const int draws = draws_between(start, gen_of(*S));
  ASSERT_EQ((draws - 2) % 4, 0);
  const int switches = (draws - 2) / 4;
  EXPECT_GE(switches, 10);
  EXPECT_EQ(S->tr.L, switches % 2 == 0 ? 1 : 2);
  EXPECT_EQ(S->sums.TTNL(S->tr.L, 2), 1.0);
  EXPECT_GE(S->tr.T1, 0.01);
  EXPECT_NEAR(S->tr.T, 0.01, 1e-15);
}

// A short run through the library: the accumulators keep their invariants.
class ShortRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    counts = start_up({.trajectories = 3000}).release();
    trajectory_loop(*counts);
    S = finish_estimates(*counts).release();
  }
  static void TearDownTestSuite() {
    delete S;
    delete counts;
  }
  static Estimates* S;      // the finished estimates
  static RunState* counts;  // the run with its sums and counts
};
Estimates* ShortRun::S = nullptr;
RunState* ShortRun::counts = nullptr;

TEST_F(ShortRun, TotalSlotIsTheSumOfTheStructures) {
  for (int m = 1; m <= 101; ++m) {
    EXPECT_EQ(counts->sums.TTNL(1, m) + counts->sums.TTNL(2, m) + counts->sums.TTNL(3, m), 3000.0);
    EXPECT_EQ(counts->sums.TTNL(3, m), 0.0);
    for (int k = 1; k <= 4; ++k) {
      EXPECT_NEAR(counts->sums.YM(k, 4, m), counts->sums.YM(k, 1, m) + counts->sums.YM(k, 2, m), 1e-9);
      EXPECT_NEAR(counts->sums.YD(k, 4, m), counts->sums.YD(k, 1, m) + counts->sums.YD(k, 2, m), 1e-9);
      EXPECT_EQ(counts->sums.YM(k, 3, m), 0.0);
    }
  }
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 6; ++j)
      for (int l = 1; l <= 100; ++l) {
        EXPECT_EQ(counts->sums.P(k, 4, j, l), counts->sums.P(k, 1, j, l) + counts->sums.P(k, 2, j, l));
        EXPECT_EQ(counts->sums.P(k, 3, j, l), 0.0);
      }
}

TEST_F(ShortRun, StructureProbabilities) {
  EXPECT_EQ(S->PL(1, 1), 1.0);
  EXPECT_EQ(S->PL(2, 1), 0.0);
  EXPECT_GT(S->PL(2, 101), 0.0);
  for (int m = 1; m <= 101; ++m) {
    EXPECT_NEAR(S->PL(1, m) + S->PL(2, m) + S->PL(3, m), 1.0, 1e-15);
    EXPECT_EQ(S->PL(3, m), 0.0);
  }
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(S->YM(k, 1, 1), S->YM(k, 4, 1));
    EXPECT_EQ(S->YD(k, 1, 1), S->YD(k, 4, 1));
  }
}

}  // namespace
}  // namespace rsmc::test
