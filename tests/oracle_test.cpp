// The oracle's values against closed forms and against each other, where two of its methods must
// agree: the values the engines are held to are right to 1e-10 only if these hold.

#include "oracle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rsmc::oracle {
namespace {

// Three components, two noises, a forcing of every shape, a correlated initial state: structure
// 1's dynamics, copied into structures 2 and 3 with other drifts where DIFFERENT.
LinearModel three_components(bool different) {
  LinearModel m;
  m.n = 3, m.K = 3, m.r = 2;
  const double A[3][3] = {{-0.3, 1.0, 0.2}, {-1.2, -0.1, 0.0}, {0.4, 0.0, -0.8}};
  const double G[3][2] = {{0.1, 0.0}, {0.3, 0.2}, {0.0, 0.5}};
  for (int k = 0; k < 3; ++k) {
    Dynamics& s = m.in[k];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s.A[i][j] = A[i][j] * (different ? 1.0 + 0.5 * k : 1.0);
      for (int q = 0; q < 2; ++q) s.G[i][q] = G[i][q];
    }
    s.terms = 4;
    s.term[0] = {Shape::cos, 1.5, {0.0, 1.0, 0.2}};
    s.term[1] = {Shape::sin, 0.7, {0.5, -0.4, 0.0}};
    s.term[2] = {Shape::exp, 2.0, {0.0, 0.3, 1.0}};
    s.term[3] = {Shape::one, 0.0, {0.2, 0.0, -0.1}};
    s.factor = different ? 1.0 - k : 0.8;
  }
  m.p0[0] = 0.6, m.p0[1] = 0.3, m.p0[2] = 0.1;
  const double m0[3] = {0.5, -0.2, 0.1}, sd0[3] = {1.0, 0.7, 0.3};
  const double R0[3][3] = {{1.0, 0.4, -0.2}, {0.4, 1.0, 0.1}, {-0.2, 0.1, 1.0}};
  for (int i = 0; i < 3; ++i) {
    m.m0[i] = m0[i], m.sd0[i] = sd0[i];
    for (int j = 0; j < 3; ++j) m.R0[i][j] = R0[i][j];
  }
  return m;
}

void add_laws(LinearModel& m) {
  m.law[0][1] = {0.3, 0.5, 1.0, 0.8};
  m.law[0][2] = {0.2, 0.6, -0.5, 1.0};
  m.law[1][2] = {0.0, 1.2, 2.0, 1.2};
  m.law[2][0] = {0.7, 0.0, 0.0, 0.7};
}

TEST(Oracle, WithoutSwitchingTheOdeIsTheClosedForm) {
  const LinearModel m = three_components(true);
  const double T = 2.0;
  const int N = 1000;
  const std::vector<Moments> ode = candidate_moments(m, T, N);
  for (const int at : {0, 250, 1000}) {
    const double t = T * at / N;
    for (int k = 1; k <= m.K; ++k) {
      SCOPED_TRACE("structure " + std::to_string(k) + ", t = " + std::to_string(t));
      const Gaussian g = without_switching(m, k, t);
      const Share& s = ode[at].of[k - 1];
      const double p = m.p0[k - 1];
      EXPECT_NEAR(s.p, p, 1e-14);
      for (int i = 0; i < m.n; ++i) {
        EXPECT_NEAR(s.m[i], p * g.mean[i], 1e-11);
        for (int j = 0; j < m.n; ++j) EXPECT_NEAR(s.S[i][j], p * (g.cov[i][j] + g.mean[i] * g.mean[j]), 1e-11);
      }
    }
  }
}

// Ornstein-Uhlenbeck from a fixed start: mean y0·e^{−θt}, variance σ²/(2θ)·(1 − e^{−2θt}).
TEST(Oracle, OrnsteinUhlenbeck) {
  LinearModel m;
  m.n = 1, m.K = 1, m.r = 1;
  const double theta = 1.7, sigma = 0.6, y0 = 0.9;
  m.in[0].A[0][0] = -theta, m.in[0].G[0][0] = sigma;
  m.p0[0] = 1.0, m.m0[0] = y0, m.sd0[0] = 0.0, m.R0[0][0] = 1.0;
  const std::vector<Moments> ode = candidate_moments(m, 3.0, 300);
  for (const int at : {1, 100, 300}) {
    const double t = 3.0 * at / 300;
    const double mean = y0 * std::exp(-theta * t);
    const double var = sigma * sigma / (2 * theta) * (1 - std::exp(-2 * theta * t));
    const Gaussian g = without_switching(m, 1, t);
    EXPECT_NEAR(g.mean[0], mean, 1e-14);
    EXPECT_NEAR(g.cov[0][0], var, 1e-14);
    EXPECT_NEAR(ode[at].of[0].m[0], mean, 1e-12);
    EXPECT_NEAR(ode[at].of[0].S[0][0], var + mean * mean, 1e-12);
  }
}

// The system's oscillator driven at resonance, y'' + y = a·cos t + b·sin t from (y0, v0):
//   y = y0·cos t + v0·sin t + (a/2)·t·sin t + (b/2)·(sin t − t·cos t),
//   v = −y0·sin t + v0·cos t + (a/2)·(sin t + t·cos t) + (b/2)·t·sin t.
TEST(Oracle, TheSystemsOscillatorAtResonance) {
  const LinearModel m = linear_of(Model{});
  const double a = m.of(1).term[0].c[1], b = m.of(1).term[1].c[1];
  for (const double t : {0.3, 1.0, 2.5}) {
    const Gaussian g = without_switching(m, 1, t);
    for (const int p : {0, 2}) {
      const double y0 = m.m0[p], v0 = m.m0[p + 1];
      const double y = y0 * std::cos(t) + v0 * std::sin(t) + a / 2 * t * std::sin(t) + b / 2 * (std::sin(t) - t * std::cos(t));
      const double v = -y0 * std::sin(t) + v0 * std::cos(t) + a / 2 * (std::sin(t) + t * std::cos(t)) + b / 2 * t * std::sin(t);
      EXPECT_NEAR(g.mean[p], y, 1e-13) << "t = " << t;
      EXPECT_NEAR(g.mean[p + 1], v, 1e-13) << "t = " << t;
    }
    // Without the noise the covariance is the rotation of the identity: the identity.
    EXPECT_NEAR(g.cov[0][0] + g.cov[1][1], 2.0 + 0.01 * t, 1e-13);
  }
}

// Where every structure has the same dynamics, switching moves nothing: the shares' sums are the
// law without switching, which tests the ODE's exchange terms.
TEST(Oracle, SwitchingBetweenEqualDynamicsLeavesTheLawAsItIs) {
  LinearModel m = three_components(false);
  add_laws(m);
  const std::vector<Moments> ode = candidate_moments(m, 1.0, 1000);
  const std::vector<std::vector<double>> p = candidate_probabilities(m.K, m.p0, rates_of(m), 1.0, 1000);
  for (const int at : {300, 1000}) {
    const Gaussian g = without_switching(m, 1, at / 1000.0);
    double total = 0.0;
    for (int k = 0; k < m.K; ++k) {
      total += ode[at].of[k].p;
      EXPECT_NEAR(ode[at].of[k].p, p[at][k], 1e-14);
    }
    EXPECT_NEAR(total, 1.0, 1e-14);
    for (int i = 0; i < m.n; ++i) {
      double mean = 0.0;
      for (int k = 0; k < m.K; ++k) mean += ode[at].of[k].m[i];
      EXPECT_NEAR(mean, g.mean[i], 1e-11);
      for (int j = 0; j < m.n; ++j) {
        double second = 0.0;
        for (int k = 0; k < m.K; ++k) second += ode[at].of[k].S[i][j];
        EXPECT_NEAR(second, g.cov[i][j] + g.mean[i] * g.mean[j], 1e-11);
      }
    }
  }
  // The probabilities do switch: structure 3 gains a good share.
  EXPECT_GT(p[1000][2], 0.2);
}

TEST(Oracle, TheOdeHasConvergedOnItsStep) {
  LinearModel m = three_components(true);
  add_laws(m);
  const std::vector<Moments> a = candidate_moments(m, 1.0, 500);
  const std::vector<Moments> b = candidate_moments(m, 1.0, 1000);
  for (int k = 0; k < m.K; ++k) {
    EXPECT_NEAR(a[500].of[k].p, b[1000].of[k].p, 1e-12);
    for (int i = 0; i < m.n; ++i) {
      EXPECT_NEAR(a[500].of[k].m[i], b[1000].of[k].m[i], 1e-12);
      for (int j = 0; j < m.n; ++j) EXPECT_NEAR(a[500].of[k].S[i][j], b[1000].of[k].S[i][j], 1e-12);
    }
  }
}

// With constant rates the two rules are the same Markov chain, which the renewal equations and
// the ODE solve in different ways.
TEST(Oracle, ConstantRatesGiveTheSameProbabilitiesUnderBothRules) {
  const double p0[3] = {0.5, 0.2, 0.3};
  const Rates q = [](int i, int j, double) {
    const double r[3][3] = {{0.0, 1.5, 0.7}, {0.4, 0.0, 2.0}, {1.1, 0.3, 0.0}};
    return r[i - 1][j - 1];
  };
  const auto entry = entry_probabilities(3, p0, q, 2.0, 400);
  const auto candidate = candidate_probabilities(3, p0, q, 2.0, 400);
  for (const int at : {1, 100, 400})
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(entry[at][k], candidate[at][k], 1e-10) << "node " << at << ", structure " << k + 1;
}

// Under the entry rule, 1 -> 2 -> 3 with laws that change in time: structure 1 is left at its
// rate at 0, λ12(0), and structure 2 entered at s is left at λ23(s), so
//   P1(t) = e^{−λ12(0)·t},  P2(t) = ∫_0^t λ12(0)·e^{−λ12(0)·s}·e^{−λ23(s)·(t−s)} ds,
// the integral here by Simpson's rule on 20000 intervals.
TEST(Oracle, TheRenewalSolutionOfAChainWithTimeDependentLaws) {
  const double p0[3] = {1.0, 0.0, 0.0};
  const auto l12 = [](double t) { return 0.4 + 1.2 * std::exp(-2.0 * t); };
  const auto l23 = [](double t) { return 0.1 + 2.0 * std::exp(-1.5 * t); };
  const Rates q = [&](int i, int j, double t) { return i == 1 && j == 2 ? l12(t) : i == 2 && j == 3 ? l23(t) : 0.0; };
  const double T = 1.5;
  const int N = 600;
  const auto P = entry_probabilities(3, p0, q, T, N);
  for (const int at : {120, 600}) {
    const double t = T * at / N;
    const int M = 20000;
    const double h = t / M;
    double integral = 0.0;
    for (int i = 0; i <= M; ++i) {
      const double s = i * h;
      const double w = i == 0 || i == M ? 1.0 : i % 2 == 1 ? 4.0 : 2.0;
      integral += w * l12(0) * std::exp(-l12(0) * s) * std::exp(-l23(s) * (t - s));
    }
    integral *= h / 3;
    EXPECT_NEAR(P[at][0], std::exp(-l12(0) * t), 1e-12);
    EXPECT_NEAR(P[at][1], integral, 1e-10);
    EXPECT_NEAR(P[at][0] + P[at][1] + P[at][2], 1.0, 1e-10);
  }
}

// The renewal solution with ways back: two steps of the same solution agree to 1e-10.
TEST(Oracle, TheRenewalSolutionHasConvergedOnItsStep) {
  LinearModel m = three_components(true);
  add_laws(m);
  const auto a = entry_probabilities(m.K, m.p0, rates_of(m), 1.0, 500);
  const auto b = entry_probabilities(m.K, m.p0, rates_of(m), 1.0, 1000);
  for (int k = 0; k < m.K; ++k) EXPECT_NEAR(a[500][k], b[1000][k], 1e-10);
}

// The Euler recursion's bias is of first order in the step, and goes to the closed form.
TEST(Oracle, TheEulerRecursionTendsToTheClosedFormAtFirstOrder) {
  const LinearModel m = three_components(true);
  const Gaussian exact = without_switching(m, 2, 1.0);
  double error[2];
  for (int q = 0; q < 2; ++q) {
    const int steps = 500 << q;
    const Gaussian e = euler_without_switching(m, 2, steps, 1.0 / steps);
    error[q] = std::abs(e.mean[0] - exact.mean[0]) + std::abs(e.cov[1][1] - exact.cov[1][1]);
  }
  EXPECT_NEAR(error[0] / error[1], 2.0, 0.05);
  EXPECT_LT(error[1], 1e-2);
}

}  // namespace
}  // namespace rsmc::oracle
