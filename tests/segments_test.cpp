#include "run/segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fast/block_loop.h"
#include "run/start_up.h"
#include "run/trajectory_loop.h"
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

// Each segment's loop sees its own start and numbering and sums of zero; the run's sums are the
// segments' added in order, and the generator is left where the last segment left it.
TEST(Segments, RunSumsAreTheSegmentsSumsAddedInOrder) {
  auto S = std::make_unique<RunState>();
  start_up(*S);
  S->NTRAJ = 2 * kSegmentSize + 7;
  S->KSTREAM = 3;
  start_tables(*S);
  std::vector<std::int64_t> firsts;
  std::vector<int> counts;
  run_segments(*S, [&](RunState& T, std::int64_t first, int count) {
    const auto s = static_cast<std::uint64_t>(first / kSegmentSize);
    EXPECT_EQ(state_of_digits(T.N0, T.N1, T.N2, T.N3, T.N4, T.N5, T.N6, T.N7, T.N8, T.N9), segment_start(3, s));
    EXPECT_EQ(T.YM(1, 4, 1), 0.0);
    firsts.push_back(first);
    counts.push_back(count);
    // A sum whose rounding shows the order of the additions: 1, then 2^-53 twice, each lost to
    // the tie's even neighbour; the two small ones added first would make 1 + 2^-52.
    for (Sized<double, 3>* sums : {&T.YM, &T.YD, &T.YC, &T.YQ}) (*sums)(1, 4, 1) = s == 0 ? 1.0 : 0x1p-53;
    T.TTNL(1, 1) = static_cast<double>(count);
    digits_of_state(static_cast<u128>(s + 100), T.N0, T.N1, T.N2, T.N3, T.N4, T.N5, T.N6, T.N7, T.N8, T.N9);
  });
  EXPECT_EQ(firsts, (std::vector<std::int64_t>{0, kSegmentSize, 2 * kSegmentSize}));
  EXPECT_EQ(counts, (std::vector<int>{kSegmentSize, kSegmentSize, 7}));
  for (const Sized<double, 3>* sums : {&S->YM, &S->YD, &S->YC, &S->YQ}) EXPECT_EQ((*sums)(1, 4, 1), 1.0) << sums->name;
  EXPECT_EQ(S->TTNL(1, 1), 2.0 * kSegmentSize + 7);
  EXPECT_EQ(state_of_digits(S->N0, S->N1, S->N2, S->N3, S->N4, S->N5, S->N6, S->N7, S->N8, S->N9), u128{102});
  EXPECT_EQ(S->ITRAJ, 2 * kSegmentSize + 8);
}

// The real run beyond one segment: its first segment's sums are those of a run of 10^6
// trajectories, and its sums are those of the plain loop's segments added in order.
TEST(Segments, TheFirstSegmentIsTheSystemsRunWhateverFollows) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "three runs of a million trajectories take too long under the sanitizers";
#else
  const auto started = [](std::int64_t n) {
    auto S = std::make_unique<RunState>();
    start_up(*S);
    S->NTRAJ = n;
    return S;
  };
  testing::internal::CaptureStdout();
  auto million = started(kSegmentSize);
  block_trajectory_loop(*million, 2);
  auto longer = started(kSegmentSize + 10000);
  block_trajectory_loop(*longer, 2);
  // The plain loop, segment by segment, its first segment's sums kept before the second's are added.
  auto plain = started(kSegmentSize + 10000);
  std::vector<double> first_ym;
  run_segments(*plain, [&](RunState& T, std::int64_t first, int count) {
    for (int t = 1; t <= count; ++t) {
      T.ITRAJ = first + t;
      run_trajectory(T);
    }
    if (first == 0) first_ym = T.YM.data;
  });
  testing::internal::GetCapturedStdout();
  const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  EXPECT_TRUE(same_bits(first_ym, million->YM.data));
  EXPECT_TRUE(same_bits(plain->YM.data, longer->YM.data));
  EXPECT_TRUE(same_bits(plain->YD.data, longer->YD.data));
  EXPECT_TRUE(same_bits(plain->TTNL.data, longer->TTNL.data));
  EXPECT_FALSE(same_bits(longer->YM.data, million->YM.data));
#endif
}

}  // namespace
}  // namespace rsmc::test
