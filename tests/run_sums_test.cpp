/*
 * Checks how one set of sums is added into another: element by element, with array sizes set by
 * the grid length and the tables flag, and with the process ending when the shapes differ.
 */
#include "run/run_sums.h"

#include <gtest/gtest.h>

#include <memory>

namespace rsmc {
namespace {

// Each sum named on its own, so that one left out of the addition shows.
TEST(RunSums, AddingAddsEverySumElementByElement) {
  auto a = std::make_unique<RunSums>(11, true);
  auto b = std::make_unique<RunSums>(11, true);
  // All values here are exact in binary, so the totals can be compared with EXPECT_EQ: 1.0 + 0.5
  // is 1.5 without rounding.
  a->YM(1, 4, 11) = 1.0, b->YM(1, 4, 11) = 0.5;
  a->YD(2, 1, 3) = 2.0, b->YD(2, 1, 3) = 0.25;
  a->YC(3, 2, 1) = -1.0, b->YC(3, 2, 1) = 4.0;
  a->YQ(4, 3, 7) = 8.0, b->YQ(4, 3, 7) = 1.0;
  a->TTNL(2, 11) = 3.0, b->TTNL(2, 11) = 5.0;
  a->P(1, 4, 6, 100) = 7.0, b->P(1, 4, 6, 100) = 2.0;
  // Set in b alone, so the 1.0 later found in a can only come from the addition.
  b->P(4, 1, 1, 1) = 1.0;
  *a += *b;
  EXPECT_EQ(a->YM(1, 4, 11), 1.5);
  EXPECT_EQ(a->YD(2, 1, 3), 2.25);
  EXPECT_EQ(a->YC(3, 2, 1), 3.0);
  EXPECT_EQ(a->YQ(4, 3, 7), 9.0);
  EXPECT_EQ(a->TTNL(2, 11), 8.0);
  EXPECT_EQ(a->P(1, 4, 6, 100), 9.0);
  EXPECT_EQ(a->P(4, 1, 1, 1), 1.0);
  // The neighbour of a written element stays zero.
  EXPECT_EQ(a->YM(1, 4, 10), 0.0);
  // The addend is left as it was.
  EXPECT_EQ(b->YM(1, 4, 11), 0.5);
}

TEST(RunSums, TheShapeFollowsTheGridAndTheTables) {
  const RunSums plain(101, false), tables(11, true);
  EXPECT_EQ(plain.YM.data.size(), 4u * 4 * 101);
  EXPECT_EQ(plain.TTNL.data.size(), 3u * 101);
  EXPECT_TRUE(plain.YC.data.empty());
  EXPECT_TRUE(plain.YQ.data.empty());
  EXPECT_EQ(tables.YQ.data.size(), 4u * 4 * 11);
  const auto arrays = tables.arrays();
  for (std::size_t a = 0; a < arrays.size(); ++a)
    for (const double x : arrays[a]) ASSERT_EQ(x, 0.0) << RunSums::kNames[a];
}

TEST(RunSums, SumsOfDifferentShapesAreNeverAdded) {
  // The grid lengths differ: 4 * 4 * 101 = 1616 elements against 4 * 4 * 11 = 176.
  EXPECT_DEATH(
      {
        RunSums a(101, false);
        a += RunSums(11, false);
      },
      "sums of different shapes added \\(YM: 1616 and 176 elements\\)");
  // With equal grids YM matches, so the tables flag alone must be caught, through the empty YC.
  EXPECT_DEATH(
      {
        RunSums a(11, false);
        a += RunSums(11, true);
      },
      "YC: 0 and 176 elements");
}

}  // namespace
}  // namespace rsmc
