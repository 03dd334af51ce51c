#include "model/pus_vy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "model/coefficients.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

// The intensities of the run, column-major: 1 -> 2 at 0.2, 2 -> 1 at 0.1, totals on the diagonal.
const double V3[9] = {0.2, 0.1, 0.0, 0.2, 0.1, 0.0, 0.0, 0.0, 0.0};
const double V2[4] = {0.2, 0.1, 0.2, 0.1};

struct Result {
  int L1;
  double T1;
  int draws;
};

// The switching rules by short names.
constexpr SwitchingRule kConstant = SwitchingRule::constant_rates;
constexpr SwitchingRule kEntry = SwitchingRule::at_entry;
constexpr SwitchingRule kCandidate = SwitchingRule::at_candidate;

Result pus_vy(SwitchingRule INTENS, const double* V, int LK, int L, double T, int L1, Gen g, double TOUT = 1.0,
              const Model& model = Model{}) {
  const Gen start = g;
  double T1 = -1.0;
  PUS_VY(model, INTENS, V, LK, L, T, L1, T1, g.N[0], g.N[1], g.N[2], g.N[3], g.N[4], g.N[5], g.N[6],
         g.N[7], g.N[8], g.N[9], TOUT);
  return {L1, T1, draws_between(start, g)};
}

// The state whose value is exactly U, for U in [0.5, 1): its 53 bits sit at the top of X.
u128 state_of(double u) { return static_cast<u128>(std::ldexp(u, 64)) << 64; }

// PUS_VY for three structures as its description reads, candidate by candidate, on a replay of the
// stream from G: LAW(j, t) is the law of the switch from L to j at the time t, every candidate's
// taken afresh. TOWARDS[j] tells whether a candidate led to j.
struct Replayed : Result {
  bool towards[4] = {};
};

Replayed replayed(SwitchingRule INTENS, const double* V, int L, double T, Gen g, double TOUT,
                  const std::function<double(int, double)>& law) {
  const auto rate = [&](int i, int j) { return V[(i - 1) + 3 * (j - 1)]; };
  const double VLL = rate(L, L);
  Replayed r{};
  r.T1 = T;
  int past = 0;
  for (;;) {
    r.T1 = r.T1 + (0.0 - scalar::log(g.next()) / VLL);
    ++r.draws;
    if (r.T1 > TOUT && ++past > (INTENS == kCandidate ? 0 : kMostPastHorizon)) {
      r.T1 = INFINITY;
      return r;
    }
    const double u2 = g.next();
    double lower = 0.0;
    for (int j = 1; j <= 3; ++j) {
      if (j == L || rate(L, j) == 0.0) continue;
      const double upper = lower + rate(L, j) / VLL;
      if (lower <= u2 && u2 < upper) r.L1 = j;
      lower = upper;
    }
    r.towards[r.L1] = true;
    const double u3 = g.next();
    r.draws += 2;
    // Thinned against the target's own rate, so that each switch has its law's rate.
    if (!(u3 > law(r.L1, INTENS == kCandidate ? r.T1 : T) / rate(L, r.L1))) return r;
  }
}

TEST(PusVy, DrawsPerCallForEachLaw) {
  struct Case {
    SwitchingRule INTENS;
    int LK;
    int L;
    int L1;
    int draws;
  };
  // At T = 0 the time-dependent intensities equal the constants: the first candidate is accepted.
  for (const Case c : {Case{kEntry, 3, 1, 2, 3}, Case{kEntry, 3, 2, 1, 3}, Case{kEntry, 2, 1, 2, 2},
                       Case{kEntry, 2, 2, 1, 2}, Case{kConstant, 3, 1, 2, 2}, Case{kConstant, 2, 2, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "INTENS " << static_cast<int>(c.INTENS) << " LK " << c.LK << " L " << c.L);
    Gen g;
    const double u1 = Gen(g).next();
    const Result r = pus_vy(c.INTENS, c.LK == 3 ? V3 : V2, c.LK, c.L, 0.0, 0, g);
    EXPECT_EQ(r.L1, c.L1);
    EXPECT_EQ(r.draws, c.draws);
    EXPECT_EQ(r.T1, 0.0 + (0.0 - scalar::log(u1) / (c.L == 1 ? 0.2 : 0.1)));
  }
}

TEST(PusVy, TargetUniformOfOneChoosesNothing) {
  // u1, then u2 = 1.0 exactly: in no slot, so L1 keeps its value on entry.
  const Result r = pus_vy(kConstant, V3, 3, 1, 0.0, 3, before(~u128{0}, 2));
  EXPECT_EQ(r.L1, 3);
  EXPECT_EQ(r.draws, 2);
}

TEST(PusVy, AcceptanceAtEqualityAndRejectionJustAbove) {
  const double T = 0.5;
  const double r = 0.1 * scalar::exp(0.0 - 3.0 * T) / 0.1;  // from structure 2
  ASSERT_LT(r, 0.5);
  // Candidates u1, u2, u3 with u3 = r exactly (r doubled is in [0.5, 1); halve the state value).
  const u128 equal = state_of(2 * r) >> 1;
  Result accepted = pus_vy(kEntry, V3, 3, 2, T, 0, before(equal, 3));
  EXPECT_EQ(accepted.draws, 3);
  EXPECT_EQ(accepted.L1, 1);

  // u3 a few units in the last place above r: rejected, and the next candidate starts from the rejected instant.
  Gen g = before(equal + (u128{1} << 75), 3);
  Gen replay = g;
  const Result rejected = pus_vy(kEntry, V3, 3, 2, T, 0, g);
  double T1 = T;
  int candidates = 0;
  for (bool done = false; !done; ++candidates) {
    const double u1 = replay.next();
    replay.next();
    const double u3 = replay.next();
    T1 = T1 + (0.0 - scalar::log(u1) / 0.1);
    done = u3 <= r;
    if (candidates == 0) {
      EXPECT_GT(u3, r);
    }
  }
  EXPECT_GE(candidates, 2);
  EXPECT_EQ(rejected.draws, 3 * candidates);
  EXPECT_EQ(rejected.T1, T1);
  EXPECT_EQ(rejected.L1, 1);
}

// A law that has all but vanished at the call's time, or is 0, would keep the search going for
// ages: it ends at the 1001st candidate beyond the horizon, after that candidate's u1, with no
// switch. The candidates before it are drawn as always (replayed here).
TEST(PusVy, AVanishedLawEndsTheSearchPastTheHorizon) {
  struct Case {
    const char* what;
    double amplitude;  // of the law 2 -> 1, decay 3
    double T;
    double TOUT;
  };
  for (const Case c : {Case{"entered at t = 20 of a run to 25", 0.1, 20.0, 25.0},
                       Case{"a law of 0 in the system's run", 0.0, 0.5, 1.0}}) {
    SCOPED_TRACE(c.what);
    Model m;
    m.laws[1].amplitude = c.amplitude;
    const Result r = pus_vy(kEntry, V3, 3, 2, c.T, 0, Gen{}, c.TOUT, m);
    const Replayed expected =
        replayed(kEntry, V3, 2, c.T, Gen{}, c.TOUT, [&](int, double t) { return c.amplitude * scalar::exp(0.0 - 3.0 * t); });
    EXPECT_EQ(r.T1, INFINITY);
    EXPECT_EQ(r.draws, expected.draws);
    EXPECT_GT(r.draws, 3000);
  }
}

// From a structure with two ways out, the candidates of one call lead now to one, now to the other,
// each accepted with its own law's ratio (worked out once per target under the call-time rule):
// checked against a replay of the draws that takes every candidate's law afresh.
TEST(PusVy, CandidatesTowardsEitherStructureTakeTheirOwnLaw) {
  // 1 -> 2 at the rate 0.3, law 0.3·exp(-2t); 1 -> 3 at the rate 0.5, law 0.05.
  const double V[9] = {0.8, 0.0, 0.0, 0.3, 0.0, 0.0, 0.5, 0.0, 0.0};
  auto law = [](int to, double t) { return to == 2 ? 0.3 * scalar::exp(0.0 - 2.0 * t) : 0.05 * scalar::exp(0.0 - 0.0 * t); };
  Model m;
  m.laws[0] = {1, 2, 0.3, 0.3, 2.0};
  m.laws[1] = {1, 3, 0.5, 0.05, 0.0};
  const double T = 0.6, TOUT = 8.0;
  for (const SwitchingRule INTENS : {kEntry, kCandidate}) {
    SCOPED_TRACE(testing::Message() << "INTENS " << static_cast<int>(INTENS));
    int mixed_calls = 0;
    Gen g;
    for (int call = 0; call < 2000; ++call) {
      const Replayed expected = replayed(INTENS, V, 1, T, g, TOUT, law);
      const Result r = pus_vy(INTENS, V, 3, 1, T, 0, g, TOUT, m);
      ASSERT_EQ(r.T1, expected.T1) << "call " << call;
      ASSERT_EQ(r.draws, expected.draws) << "call " << call;
      if (r.T1 != INFINITY) {
        ASSERT_EQ(r.L1, expected.L1) << "call " << call;
      }
      mixed_calls += expected.towards[2] && expected.towards[3];
      for (int d = 0; d < r.draws; ++d) g.next();  // the next call from where this one left the stream
    }
    EXPECT_GT(mixed_calls, 500);
  }
}

TEST(PusVy, StructureWithoutWayOutIsNeverLeft) {
  const Result r = pus_vy(kEntry, V3, 3, 3, 0.4, 2, Gen{});
  EXPECT_EQ(r.T1, INFINITY);
  EXPECT_EQ(r.L1, 2);
  EXPECT_EQ(r.draws, 0);
}

TEST(Vlr, IntensitiesAtTime) {
  struct Case {
    int L;
    int L1;
    double expected;
  };
  const double T = 0.37;
  for (const Case c : {Case{1, 2, 0.2 * scalar::exp(0.0 - 2.0 * T)}, Case{2, 1, 0.1 * scalar::exp(0.0 - 3.0 * T)},
                       Case{1, 1, 0.0}, Case{2, 2, 0.0}, Case{1, 3, 0.0}, Case{3, 1, 0.0}}) {
    double VVV = -1.0;
    VLR(Model{}, 3, c.L, c.L1, T, VVV);
    EXPECT_EQ(VVV, c.expected) << c.L << " -> " << c.L1;
  }
  EXPECT_EXIT({ double VVV; VLR(Model{}, 2, 3, 1, T, VVV); }, testing::ExitedWithCode(408 % 256),
              testing::HasSubstr("Subscript #1 of the array W1 has value 3 which is greater than the upper bound of 2"));
}

}  // namespace
}  // namespace rsmc::test
