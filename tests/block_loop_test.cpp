#include "engine_system/block_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>
#include <memory>

#include "engine_system/quick_pass.h"
#include "run/start_up.h"
#include "engine_system/trajectory_loop.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

constexpr int kTrajectories = 30000;

std::unique_ptr<RunState> started() { return start_up({.trajectories = kTrajectories}); }

template <class T, int... E>
bool same_bits(const Fixed<T, E...>& a, const Fixed<T, E...>& b) {
  return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

template <class T, int R>
bool same_bits(const Sized<T, R>& a, const Sized<T, R>& b) {
  // memcmp may not be given the null data of an empty array (the tables' sums of a run without them).
  return a.data.size() == b.data.size() &&
         (a.data.empty() || std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(T)) == 0);
}

// A model variant: INTENS and the constant rates (i, j, V(i,j)), each reaching branches of the
// block loop that the system itself never takes.
struct Variant {
  const char* name;
  int trajectories;
  SwitchingRule INTENS;
  std::vector<std::array<double, 3>> rates;  // empty: start-up's
  bool tables = false;                        // the tables' sums and histograms too
  double step = 0.01;
};

std::unique_ptr<RunState> started(const Variant& v) {
  auto S = start_up({.trajectories = v.trajectories, .step = v.step, .switching = v.INTENS, .tables = v.tables});
  if (!v.rates.empty()) set_rates(*S, v.rates);
  return S;
}

struct Outcome {
  std::unique_ptr<RunState> S;
  std::string out;
};

template <class Loop>
Outcome run(const Variant& v, Loop loop) {
  Outcome r{started(v), {}};
  testing::internal::CaptureStdout();
  loop(*r.S);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The plain loop, one trajectory after another, is the reference for every number.
TEST(BlockLoop, SameResultsAsThePlainLoopForAnyNumberOfThreads) {
  const Variant variants[] = {
      {"the system", kTrajectories, SwitchingRule::at_entry, {}},
      {"several switches in most steps, three structures, every candidate taken", 3000,
       SwitchingRule::constant_rates, {{1, 2, 150.0}, {1, 3, 50.0}, {2, 1, 80.0}, {2, 3, 120.0}, {3, 1, 100.0}}},
      {"two structures in use, every candidate taken", 3000, SwitchingRule::constant_rates,
       {{1, 2, 30.0}, {2, 1, 20.0}}},
      {"hundreds of rejected candidates for each switch", 3000, SwitchingRule::at_entry, {{1, 2, 50.0}, {2, 1, 50.0}}},
      {"the laws taken at the candidate instants", 3000, SwitchingRule::at_candidate, {}},
      {"with the tables' sums, several switches in most steps", 3000, SwitchingRule::constant_rates,
       {{1, 2, 150.0}, {2, 1, 80.0}}, true},
      // A block holds 4 trajectories here, not 64, and each thread has room for fewer blocks than on
      // the system's grid, so that it waits for the adding sooner.
      {"a grid of 10^4 steps", 300, SwitchingRule::at_entry, {}, false, 0.0001},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const Outcome reference = run(v, [](RunState& S) { trajectory_loop(S); });
    const RunState& P = *reference.S;
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(threads);
      const Outcome r = run(v, [&](RunState& S) { block_trajectory_loop(S, threads); });
      const RunState& B = *r.S;
      EXPECT_SAME_BYTES(r.out, reference.out);
      EXPECT_TRUE(same_bits(B.sums.YM, P.sums.YM));
      EXPECT_TRUE(same_bits(B.sums.YD, P.sums.YD));
      EXPECT_TRUE(same_bits(B.sums.TTNL, P.sums.TTNL));
      EXPECT_TRUE(same_bits(B.sums.YC, P.sums.YC));
      EXPECT_TRUE(same_bits(B.sums.YQ, P.sums.YQ));
      // Without the tables the block loop counts the histograms of component 1 alone, the only
      // ones a result file holds.
      for (int k = 1; k <= (v.tables ? 4 : 1); ++k)
        for (int i = 1; i <= 4; ++i)
          for (int j = 1; j <= 6; ++j)
            for (int l = 1; l <= 100; ++l)
              ASSERT_EQ(B.sums.P(k, i, j, l), P.sums.P(k, i, j, l)) << k << " " << i << " " << j << " " << l;
      const int digits[10] = {B.N0, B.N1, B.N2, B.N3, B.N4, B.N5, B.N6, B.N7, B.N8, B.N9};
      const int expected[10] = {P.N0, P.N1, P.N2, P.N3, P.N4, P.N5, P.N6, P.N7, P.N8, P.N9};
      EXPECT_TRUE(std::equal(digits, digits + 10, expected));
    }
  }
}

TEST(SkipTrajectories, FindsEachTrajectorysStartWithoutItsStates) {
  auto S = started();
  auto scratch = started();
  u128 X = 1;
  for (int i = 1; i <= 3000; ++i) {
    run_trajectory(*S);
    X = skip_trajectories(SystemRun(*scratch), scratch->tr, X, 1);
    ASSERT_EQ(X, state_of_digits(S->N0, S->N1, S->N2, S->N3, S->N4, S->N5, S->N6, S->N7, S->N8, S->N9))
        << "trajectory " << i;
  }
  auto again = started();
  EXPECT_EQ(skip_trajectories(SystemRun(*again), again->tr, 1, 3000), X);
}

}  // namespace
}  // namespace rsmc::test
