#include "run/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run/start_up.h"

namespace rsmc::test {
namespace {

// The step that holds an instant strictly inside it, found from any step on; none for an instant on
// a grid point, at or beyond the grid's end, or NaN. The cases sit on and beside the stored ends,
// where a guess from T1·(1/H0) is off by one.
TEST(Grid, OnlyAnInstantStrictlyInsideAStepIsHeldByIt) {
  auto S = start_up();
  const Grid grid(*S);
  ASSERT_EQ(grid.steps, 100);
  const double mid = (grid.T[5] + grid.T[6]) / 2;
  struct Case {
    const char* what;
    double T1;
    int from;
    int step;
  };
  const Case cases[] = {
      {"at the start of the run", 0.0, 0, 100},
      {"at a grid point: the end of step 4 and the start of step 5", grid.T[5], 0, 100},
      {"just after it", std::nextafter(grid.T[5], 1.0), 0, 5},
      {"just before it", std::nextafter(grid.T[5], 0.0), 0, 4},
      {"inside step 5", mid, 0, 5},
      {"inside step 5, from step 5", mid, 5, 5},
      {"inside step 5, searched from step 6 on", mid, 6, 100},
      {"inside the last step", std::nextafter(grid.last(), 0.0), 0, 99},
      {"at the end of the last step", grid.last(), 0, 100},
      {"beyond the horizon", 2.0, 0, 100},
      {"never", INFINITY, 0, 100},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(grid.step_holding(c.T1, c.from), c.step) << c.what;
  // Every step's interior, against a scan of all the steps.
  for (int k = 0; k < grid.steps; ++k) {
    const double inside = std::nextafter(grid.end[k], 0.0);
    int scan = grid.steps;
    for (int j = 0; j < grid.steps; ++j)
      if (inside_step(grid.T[j], inside, grid.H0)) scan = j;
    EXPECT_EQ(grid.step_holding(inside), scan) << k;
  }
}

// The grid's times are the running sum of H0 that a trajectory's time follows, and the forcing
// table holds each structure's forcing at them.
TEST(Grid, TimesAreTheRunningSumAndTheForcingIsTheModels) {
  auto S = start_up({.step = 0.001, .horizon = 0.7});
  const Grid grid(*S);
  ASSERT_EQ(grid.steps, 700);
  double t = 0.0;
  for (int k = 0; k < grid.steps; ++k) {
    ASSERT_EQ(grid.T[k], t) << k;
    t = t + 0.001;
    ASSERT_EQ(grid.end[k], t) << k;
    for (int L = 1; L <= kStructures; ++L)
      ASSERT_EQ(grid.forcing_at(L, k), forcing(S->model, L, scalar::cos(grid.T[k]), scalar::sin(grid.T[k]))) << k << " " << L;
  }
  EXPECT_EQ(grid.last(), grid_end(0.001, 700));
}

}  // namespace
}  // namespace rsmc::test
