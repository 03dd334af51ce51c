#include "driver/block_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/start_up.h"
#include "driver/trajectory_loop.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

constexpr int kTrajectories = 30000;

std::unique_ptr<RunState> started() {
  auto S = std::make_unique<RunState>();
  start_up(*S);
  S->NTRAJ = kTrajectories;
  return S;
}

template <class T, int... E>
bool same_bits(const Fixed<T, E...>& a, const Fixed<T, E...>& b) {
  return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

struct Outcome {
  std::unique_ptr<RunState> S;
  std::string out;
};

template <class Loop>
Outcome run(Loop loop) {
  Outcome r{started(), {}};
  testing::internal::CaptureStdout();
  loop(*r.S);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The plain loop, one trajectory after another, is the reference for every number.
class BlockLoop : public testing::Test {
 protected:
  static void SetUpTestSuite() { reference = new Outcome(run([](RunState& S) { trajectory_loop(S); })); }
  static void TearDownTestSuite() { delete reference; }
  static Outcome* reference;
};
Outcome* BlockLoop::reference = nullptr;

TEST_F(BlockLoop, SameResultsForAnyNumberOfThreads) {
  const RunState& P = *reference->S;
  EXPECT_EQ(reference->out, "       10000\r\n       20000\r\n       30000\r\n");
  for (int threads : {1, 2, 3, 7}) {
    SCOPED_TRACE(threads);
    const Outcome r = run([&](RunState& S) { block_trajectory_loop(S, threads); });
    const RunState& B = *r.S;
    EXPECT_EQ(r.out, reference->out);
    EXPECT_TRUE(same_bits(B.YM, P.YM));
    EXPECT_TRUE(same_bits(B.YD, P.YD));
    EXPECT_TRUE(same_bits(B.TTNL, P.TTNL));
    EXPECT_TRUE(same_bits(B.P, P.P));
    const int digits[10] = {B.N0, B.N1, B.N2, B.N3, B.N4, B.N5, B.N6, B.N7, B.N8, B.N9};
    const int expected[10] = {P.N0, P.N1, P.N2, P.N3, P.N4, P.N5, P.N6, P.N7, P.N8, P.N9};
    EXPECT_TRUE(std::equal(digits, digits + 10, expected));
  }
}

TEST(SkipTrajectories, FindsEachTrajectorysStartWithoutItsStates) {
  auto S = started();
  auto scratch = started();
  u128 X = 1;
  for (int i = 1; i <= 3000; ++i) {
    run_trajectory(*S);
    X = skip_trajectories(*scratch, X, 1);
    ASSERT_EQ(X, state_of_digits(S->N0, S->N1, S->N2, S->N3, S->N4, S->N5, S->N6, S->N7, S->N8, S->N9))
        << "trajectory " << i;
  }
  EXPECT_EQ(skip_trajectories(*scratch, 1, 3000), X);
}

}  // namespace
}  // namespace rsmc::test
