/*
 * Checks that the moment sums grow in exactly two slots, the given structure and the all-structure
 * slot, at one grid point. Each test lays the sums out as flat vectors, calls the function once
 * and then scans every element, so a stray write shows up as well as a missing one. The last test
 * asks for a grid point outside the extents.
 */
#include "stats/expect12.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace rsmc {
namespace {

TEST(Expect12, AddsToTheStructureAndTheTotalSlot) {
  // Extents (NS, LK1, NTIME1) = (4, 4, 3); the sums of grid point 2 already hold something.
  std::vector<double> YM(4 * 4 * 3, 0.0), YD(4 * 4 * 3, 0.0);
  // Column-major offset from 1-based subscripts: at(1, 2, 2) = 0 + 4 * (1 + 4 * 1) = 20.
  auto at = [](int i, int s, int m) { return (i - 1) + 4 * ((s - 1) + 4 * (m - 1)); };
  // Nonzero starting values tell adding apart from overwriting: this element must end as 1.0 + 0.5
  // = 1.5.
  YM[at(1, 2, 2)] = 1.0;
  YD[at(1, 4, 2)] = 2.0;
  const double Y[4] = {0.5, -1.5, 3.0, 0.1};
  EXPECT12(4, 4, 3, 2, 2, Y, YM.data(), YD.data());

  for (int i = 1; i <= 4; ++i)
    for (int s = 1; s <= 4; ++s)
      for (int m = 1; m <= 3; ++m) {
        // Slot 4 is LK1, the sum over all structures.
        const bool hit = m == 2 && (s == 2 || s == 4);
        const double ym0 = (i == 1 && s == 2 && m == 2) ? 1.0 : 0.0;
        const double yd0 = (i == 1 && s == 4 && m == 2) ? 2.0 : 0.0;
        const double y = Y[i - 1];
        EXPECT_EQ(YM[at(i, s, m)], hit ? ym0 + y : 0.0) << i << s << m;
        EXPECT_EQ(YD[at(i, s, m)], hit ? yd0 + y * y : 0.0) << i << s << m;
      }
}

// The tables' sums: the third and fourth powers, formed as every path forms them.
TEST(Expect34, AddsCubesAndFourthPowersToTheStructureAndTheTotalSlot) {
  std::vector<double> YC(4 * 4 * 3, 0.0), YQ(4 * 4 * 3, 0.0);
  auto at = [](int i, int s, int m) { return (i - 1) + 4 * ((s - 1) + 4 * (m - 1)); };
  YC[at(2, 4, 3)] = 1.0;
  const double Y[4] = {0.5, -1.5, 3.0, 0.1};
  expect34(4, 4, 3, 1, 3, Y, YC.data(), YQ.data());
  // The powers of 0.5, -1.5 and 3.0 are exact in binary. Those of 0.1 are rounded, so they are
  // spelled out as products in the grouping of cube and fourth_power.
  const double cubes[4] = {0.125, -3.375, 27.0, 0.1 * 0.1 * 0.1};
  const double fourths[4] = {0.0625, 5.0625, 81.0, (0.1 * 0.1) * (0.1 * 0.1)};
  for (int i = 1; i <= 4; ++i)
    for (int s = 1; s <= 4; ++s)
      for (int m = 1; m <= 3; ++m) {
        const bool hit = m == 3 && (s == 1 || s == 4);
        const double yc0 = (i == 2 && s == 4 && m == 3) ? 1.0 : 0.0;
        EXPECT_EQ(YC[at(i, s, m)], hit ? yc0 + cubes[i - 1] : 0.0) << i << s << m;
        EXPECT_EQ(YQ[at(i, s, m)], hit ? fourths[i - 1] : 0.0) << i << s << m;
      }
}

TEST(Expect12, GridPointBeyondTheSumsEndsTheRun) {
  std::vector<double> YM(4 * 4 * 3), YD(4 * 4 * 3);
  const double Y[4] = {};
  // Grid point 4 is past NTIME1 = 3. YM is looked up before YD, so the message names YM.
  EXPECT_EXIT(EXPECT12(4, 4, 3, 1, 4, Y, YM.data(), YD.data()), testing::ExitedWithCode(408 % 256),
              testing::HasSubstr("Subscript #3 of the array YM has value 4 which is greater than the upper bound of 3"));
}

}  // namespace
}  // namespace rsmc
