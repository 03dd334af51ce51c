#include "run/segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <atomic>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine_system/block_loop.h"
#include "run/start_up.h"
#include "engine_system/trajectory_loop.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

// 2^64 draws as two skips of 2^63: the generator's own skip, tested against single steps.
u128 skip_two_to_64(u128 X) { return rnd128_skip(rnd128_skip(X, std::uint64_t{1} << 63), std::uint64_t{1} << 63); }

TEST(Segments, EachStartsTwoTo64DrawsAfterTheOneBefore) {
  EXPECT_EQ(segment_start(0, 0), u128{1});  // the system's seed
  for (std::uint32_t K : {0u, 1u, 7u})
    for (std::uint64_t s : {0u, 1u, 41u}) EXPECT_EQ(segment_start(K, s + 1), skip_two_to_64(segment_start(K, s)));
  // Stream K begins 2^32 segments after stream K - 1.
  EXPECT_EQ(segment_start(1, 0), segment_start(0, std::uint64_t{1} << 32));
}

// Each segment is simulated from its own start and numbering with sums of zero; the run's sums
// are the segments' added in segment order, whichever finished first, and the generator is left
// where the last segment left it. Segment 0 finishes last here, on any number of threads.
TEST(Segments, RunSumsAreTheSegmentsSumsAddedInOrder) {
  constexpr int kSize = 1000;
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    auto S = start_up({.trajectories = 2 * kSize + 7, .stream = 3, .tables = true, .segment_size = kSize});
    std::mutex mutex;
    std::vector<std::int64_t> started, added;
    std::atomic<int> finished{0};
    const SegmentProgress progress{0, [&](const RunState&, std::int64_t n) { added.push_back(n); }};
    run_segments(*S, threads, true, progress, [&](const RunState& B, std::int64_t s, int, bool) {
      auto T = segment_state(B, s);
      EXPECT_EQ(state_of_digits(T->N0, T->N1, T->N2, T->N3, T->N4, T->N5, T->N6, T->N7, T->N8, T->N9),
                segment_start(3, static_cast<std::uint64_t>(s)));
      EXPECT_EQ(T->sums.YM(1, 4, 1), 0.0);
      {
        std::lock_guard lock(mutex);
        started.push_back(segment_first(B, s));
      }
      if (threads > 1 && s == 0)
        while (finished.load() < 2) std::this_thread::yield();
      // A sum whose rounding shows the order of the additions: 1, then 2^-53 twice, each lost to
      // the tie's even neighbour; the two small ones added first would make 1 + 2^-52.
      for (Sized<double, 3>* sums : {&T->sums.YM, &T->sums.YD, &T->sums.YC, &T->sums.YQ})
        (*sums)(1, 4, 1) = s == 0 ? 1.0 : 0x1p-53;
      T->sums.TTNL(1, 1) = segment_size(B, s);
      T->sums.P(1, 4, 6, 100) = segment_size(B, s);
      digits_of_state(static_cast<u128>(s + 100), T->N0, T->N1, T->N2, T->N3, T->N4, T->N5, T->N6, T->N7, T->N8, T->N9);
      ++finished;
      return T;
    });
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::int64_t>{0, kSize, 2 * kSize}));
    EXPECT_EQ(added, (std::vector<std::int64_t>{1, 2, 3}));
    for (const Sized<double, 3>* sums : {&S->sums.YM, &S->sums.YD, &S->sums.YC, &S->sums.YQ})
      EXPECT_EQ((*sums)(1, 4, 1), 1.0) << sums->name;
    EXPECT_EQ(S->sums.TTNL(1, 1), 2.0 * kSize + 7);
    EXPECT_EQ(S->sums.P(1, 4, 6, 100), 2.0 * kSize + 7);
    EXPECT_EQ(state_of_digits(S->N0, S->N1, S->N2, S->N3, S->N4, S->N5, S->N6, S->N7, S->N8, S->N9), u128{102});
    EXPECT_EQ(S->ITRAJ, 2 * kSize + 8);
  }
}

// The threads each segment is simulated on: whole segments alone, the last ones, fewer than the
// threads, on the threads shared among them.
TEST(Segments, TheLastSegmentsShareTheThreads) {
  struct Case {
    int segments;
    int threads;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {10, 8, {1, 1, 1, 1, 1, 1, 1, 1, 4, 4}},
      {3, 7, {3, 2, 2}},
      {4, 2, {1, 1, 1, 1}},
      {2, 3, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.segments << " segments on " << c.threads << " threads");
    auto S = start_up({.trajectories = 10 * c.segments, .segment_size = 10});
    std::mutex mutex;
    std::vector<int> got(static_cast<std::size_t>(c.segments));
    run_segments(*S, c.threads, true, {}, [&](const RunState& B, std::int64_t s, int threads, bool lines) {
      EXPECT_FALSE(lines);
      std::lock_guard lock(mutex);
      got[static_cast<std::size_t>(s)] = threads;
      return segment_state(B, s);
    });
    EXPECT_EQ(got, c.expected);
  }
}

// The real run of two segments: its sums, the histograms among them, are those of its first segment
// (the system's first 10^5 trajectories) and of its second (10^4 trajectories from the second
// segment's start, by the plain loop) added in that order; and so whichever way the threads share
// the run: each a whole segment on a thread of its own (two threads), or on threads shared among
// the segments (three: two for the first, one for the second).
TEST(Segments, ARunOfTwoSegmentsIsItsSegmentsAddedInOrder) {
  constexpr int kSize = 100000;
  constexpr int kMore = 10000;
  testing::internal::CaptureStdout();
  auto first = start_up({.trajectories = kSize, .tables = true, .segment_size = kSize});
  block_trajectory_loop(*first, 2);
  auto second = start_up({.trajectories = kMore, .tables = true});
  digits_of_state(segment_start(0, 1), second->N0, second->N1, second->N2, second->N3, second->N4, second->N5,
                  second->N6, second->N7, second->N8, second->N9);
  for (int t = 1; t <= kMore; ++t) {
    second->ITRAJ = kSize + t;
    run_trajectory(*second);
  }
  testing::internal::GetCapturedStdout();
  std::string lines;
  for (int n = 1; n <= (kSize + kMore) / 10000; ++n) {
    char line[16];
    std::snprintf(line, sizeof line, "%12d\r\n", 10000 * n);
    lines += line;
  }

  // Array by array, by name, element by element: the sum of the first segment's and the second's.
  const auto expect_sum_of_segments = [](const auto& whole, const auto& a, const auto& b, const char* name) {
    ASSERT_EQ(std::size(whole), std::size(a)) << name;
    std::size_t differences = 0;
    for (std::size_t i = 0; i < std::size(whole); ++i) {
      const double expected = a[i] + b[i];
      differences += std::memcmp(&whole[i], &expected, sizeof expected) != 0;
    }
    EXPECT_EQ(differences, 0u) << name;
  };
  for (const int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    auto run = start_up({.trajectories = kSize + kMore, .tables = true, .segment_size = kSize});
    testing::internal::CaptureStdout();
    block_trajectory_loop(*run, threads);
    EXPECT_SAME_BYTES(testing::internal::GetCapturedStdout(), lines);
    const RunSums &R = run->sums, &A = first->sums, &B = second->sums;
    expect_sum_of_segments(R.YM.data, A.YM.data, B.YM.data, "YM");
    expect_sum_of_segments(R.YD.data, A.YD.data, B.YD.data, "YD");
    expect_sum_of_segments(R.YC.data, A.YC.data, B.YC.data, "YC");
    expect_sum_of_segments(R.YQ.data, A.YQ.data, B.YQ.data, "YQ");
    expect_sum_of_segments(R.TTNL.data, A.TTNL.data, B.TTNL.data, "TTNL");
    expect_sum_of_segments(R.P.data, A.P.data, B.P.data, "P");
    EXPECT_EQ(state_of_digits(run->N0, run->N1, run->N2, run->N3, run->N4, run->N5, run->N6, run->N7, run->N8, run->N9),
              state_of_digits(second->N0, second->N1, second->N2, second->N3, second->N4, second->N5, second->N6,
                              second->N7, second->N8, second->N9));

    // So the densities hold the mass of every trajectory: the counts of Y1 at t = 0 over all cells
    // are the trajectories whose Y1 lies in [-4, 4), almost all of them.
    double counted = 0.0;
    for (int l = 1; l <= kCells; ++l) counted += R.P(1, kSlots, 1, l);
    EXPECT_GT(counted, 0.999 * (kSize + kMore));
    EXPECT_LE(counted, kSize + kMore);
  }
}

}  // namespace
}  // namespace rsmc::test
