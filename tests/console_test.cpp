// The progress lines' period, which follows from the number of trajectories alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "output/console.h"

namespace rsmc {
namespace {

TEST(ProgressPeriod, IsTenThousandUpToTenMillionThenKeepsTheLinesToAThousand) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, 10000},           {1000000, 10000},         {10000000, 10000},         {10000001, 20000},
      {20000000, 20000},    {20000001, 50000},        {50000001, 100000},        {100000000, 100000},
      {100000001, 200000},  {999999999999, 1000000000}, {1000000000000, 1000000000},
  };
  for (const auto& [trajectories, period] : cases) EXPECT_EQ(progress_period(trajectories), period) << trajectories;
  // Every size past 10^7: a round period of 1, 2 or 5 times a power of ten, the least that keeps
  // the lines to 1000, so never fewer than 400.
  for (std::int64_t decade = 10000000; decade <= 100000000000; decade *= 10)
    for (const std::int64_t trajectories : {decade + 1, 2 * decade - 1, 3 * decade, 5 * decade + 7, 10 * decade}) {
      const std::int64_t period = progress_period(trajectories);
      std::int64_t leading = period;
      while (leading % 10 == 0) leading /= 10;
      EXPECT_TRUE(leading == 1 || leading == 2 || leading == 5) << trajectories << ": " << period;
      EXPECT_LE(trajectories / period, 1000) << trajectories;
      EXPECT_GE(trajectories / period, 400) << trajectories;
    }
}

}  // namespace
}  // namespace rsmc
