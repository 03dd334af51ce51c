/*
 * Checks how BlockRecords maps a trajectory counted from 0 and a grid point counted from 1 onto
 * flat arrays, and that the checked build ends the run at a row outside the layout.
 */
#include "engine_system/block_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine_system/block_records.h"
#include "run/start_up.h"

namespace rsmc::test {
namespace {

TEST(BlockRecords, LayoutPutsATrajectorysGridPointsSideBySide) {
  double Y[4 * 6];
  int L[6];
  const BlockRecords block(Y, L, RecordLayout{2, 3});
  const double y[4] = {1, 2, 3, 4};
  block.trajectory(1).put(2, y, 7);
  // Trajectory 1, point 2 is row 1·3 + 1 = 4, so its components fill Y[16] to Y[19].
  EXPECT_EQ(block.Y(1, 2), Y + 4 * (1 * 3 + 1));
  EXPECT_EQ(block.L(1, 2), 7);
  EXPECT_EQ(L[4], 7);
  EXPECT_EQ(Y[4 * 4 + 3], 4.0);
}

TEST(BlockRecords, ARowOutsideTheLayoutEndsTheRunInTheCheckedBuild) {
#ifndef RSMC_CHECK_RECORDS
  GTEST_SKIP() << "the rows are checked in the sanitizer build only";
#else
  double Y[4 * 6];
  int L[6];
  const BlockRecords block(Y, L, RecordLayout{2, 3});
  EXPECT_DEATH(block.L(2, 1), "trajectory 2, grid point 1 outside 2 trajectories of 3 points");
  EXPECT_DEATH(block.trajectory(0).Y(4), "grid point 4");
  EXPECT_DEATH(block.Y(0, 0), "grid point 0");
#endif
}

}  // namespace
}  // namespace rsmc::test
