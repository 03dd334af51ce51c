// The estimates of short runs, by both engines, against values found without the simulation: the initial
// distribution, the moments that the Euler recursion gives without switching, and the structure
// probabilities of the switching rule solved as integral equations. A change of the model that the
// simulation carries out rightly keeps these within their errors; a wrong one does not.
//
// Tolerances: a run's seed is fixed, so each check gives the same result every time; a right model
// could still put an estimate beyond the tolerance by chance. Each check takes the largest error
// over the 101 grid points, relative to its standard error; the estimates at neighbouring points
// come from the same trajectories and move together, so this is about the largest of a few
// independent normal deviations, which exceeds 4.5 with probability below 1e-4 (the largest here
// is 2.6). Faults show far beyond it: a switching law above its constant rate by a tenth moves
// P(L = 2) by 6 standard errors, an initial mean off by 0.05 moves the initial moments by 8, a
// forcing off by 3 % in one of the two Euler steps moves the means by 17, a noise doubled moves
// Y1^2 + Y2^2 by 22.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_fast/fast_engine.h"
#include "engine_system/block_loop.h"
#include "input/model_file.h"
#include "model/coefficients.h"
#include "model/pus_vy.h"
#include "run/finish_estimates.h"
#include "run/start_up.h"
#include "engine_system/trajectory_loop.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

constexpr int kTrajectories = 20000;
constexpr double kMostStandardErrors = 4.5;

// The reference solutions' own grid: some 2000 steps d over the horizon, a whole number of them in
// each of the run's grid steps, so that every grid instant is one of the solution's nodes.
struct SolutionGrid {
  int per_grid_step;
  int steps;
  double d;
};

SolutionGrid solution_grid(const RunState& S) {
  const int per_grid_step = (2000 + S.NSTEP - 1) / S.NSTEP;
  const int steps = per_grid_step * S.NSTEP;
  return {per_grid_step, steps, S.TOUT / steps};
}

// The probability of each structure at the grid's instants, under the switching rule as the
// program applies it: a structure L entered at time s is left at the rate q(L, j, s) towards j,
// frozen at s, since the candidates are drawn at the constant rates V and accepted with the law
// taken at the time of the call that draws them; so the time in L is exponential with the rate
// sum Q(L, s). The densities f_j of the entries into j solve the renewal equations
//   f_j(t) = sum_i [ p_i(0) q(i,j,0) e^{-Q(i,0) t} + int_0^t f_i(s) q(i,j,s) e^{-Q(i,s)(t-s)} ds ],
// and P_j(t) = p_j(0) e^{-Q(j,0) t} + int_0^t f_j(s) e^{-Q(j,s)(t-s)} ds. The integrals are taken
// by the trapezoidal rule on the step d of solution_grid, the unknown end value extrapolated from
// the two before: an error of order (rate·d)^2, far below the standard errors.
std::vector<std::array<double, 3>> structure_probabilities(const RunState& S,
                                                           const std::function<double(int, int, double)>& q) {
  const SolutionGrid grid = solution_grid(S);
  const int per_grid_step = grid.per_grid_step;
  const int steps = grid.steps;
  const double d = grid.d;
  const int K = kStructures;
  // The rates on the solution's grid: rate[i][j][m] = q(i, j, m·d), rate[i][i][m] their sum.
  std::vector rate(K + 1, std::vector(K + 1, std::vector<double>(steps + 1, 0.0)));
  for (int i = 1; i <= K; ++i)
    for (int j = 1; j <= K; ++j)
      for (int m = 0; m <= steps && j != i; ++m) {
        rate[i][j][m] = q(i, j, m * d);
        rate[i][i][m] += rate[i][j][m];
      }
  auto p0 = [](int i) { return i == kInitialStructure ? 1.0 : 0.0; };
  // The trapezoidal weight of node m in an integral over [0, n·d].
  auto weight = [&](int m, int n) { return n == 0 ? 0.0 : m == 0 || m == n ? d / 2 : d; };
  std::vector f(K + 1, std::vector<double>(steps + 1, 0.0));
  for (int n = 0; n <= steps; ++n) {
    std::vector<double> end(K + 1, 0.0);
    for (int i = 1; i <= K; ++i)
      if (n >= 1) end[i] = n == 1 ? f[i][0] : 2 * f[i][n - 1] - f[i][n - 2];
    for (int j = 1; j <= K; ++j)
      for (int i = 1; i <= K; ++i) {
        if (i == j) continue;
        f[j][n] += p0(i) * rate[i][j][0] * std::exp(-rate[i][i][0] * n * d);
        for (int m = 0; m <= n; ++m)
          f[j][n] += weight(m, n) * (m == n ? end[i] : f[i][m]) * rate[i][j][m] * std::exp(-rate[i][i][m] * (n - m) * d);
      }
  }
  std::vector<std::array<double, 3>> P;
  for (int g = 0; g < S.NTIME1; ++g) {
    const int n = g * per_grid_step;
    std::array<double, 3> p{};
    for (int j = 1; j <= K; ++j) {
      p[j - 1] = p0(j) * std::exp(-rate[j][j][0] * n * d);
      for (int m = 0; m <= n; ++m) p[j - 1] += weight(m, n) * f[j][m] * std::exp(-rate[j][j][m] * (n - m) * d);
    }
    P.push_back(p);
  }
  return P;
}

// The same under switching at the candidate instant: the rates q(i, j, t) vary with the time t
// itself, so the probabilities solve dP_j/dt = sum_i P_i q(i,j,t) - P_j sum_k q(j,k,t), here by
// the classical Runge-Kutta method on a step d, as in the renewal solution (an error far below
// 1e-10).
std::vector<std::array<double, 3>> structure_probabilities_continuous(
    const RunState& S, const std::function<double(int, int, double)>& q) {
  const SolutionGrid grid = solution_grid(S);
  const int per_grid_step = grid.per_grid_step;
  const int steps = grid.steps;
  const double d = grid.d;
  const int K = kStructures;
  using P3 = std::array<double, 3>;
  auto derivative = [&](const P3& p, double t) {
    P3 dp{};
    for (int i = 1; i <= K; ++i)
      for (int j = 1; j <= K; ++j)
        if (i != j) {
          const double flow = p[i - 1] * q(i, j, t);
          dp[j - 1] += flow;
          dp[i - 1] -= flow;
        }
    return dp;
  };
  auto plus = [](const P3& a, const P3& b, double c) {
    P3 r;
    for (int i = 0; i < 3; ++i) r[i] = a[i] + c * b[i];
    return r;
  };
  P3 p{};
  p[kInitialStructure - 1] = 1.0;
  std::vector<P3> P{p};
  for (int n = 0; n < steps; ++n) {
    const double t = n * d;
    const P3 k1 = derivative(p, t);
    const P3 k2 = derivative(plus(p, k1, d / 2), t + d / 2);
    const P3 k3 = derivative(plus(p, k2, d / 2), t + d / 2);
    const P3 k4 = derivative(plus(p, k3, d), t + d);
    for (int i = 0; i < 3; ++i) p[i] += d / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    if ((n + 1) % per_grid_step == 0) P.push_back(p);
  }
  return P;
}

// The largest deviation of an estimate from its expected value over the grid, in standard errors.
// The run's sums carry rounding errors of about 1e-13 even where no noise enters.
struct Worst {
  double z = 0.0;
  int m = 0;
  void see(double estimate, double expected, double standard_error, int at) {
    const double r = std::abs(estimate - expected) / (standard_error + 1e-11);
    if (!(r <= z)) z = r, m = at;
  }
};

// Without switching the Euler step of each oscillator (components p and v = p + 1, noise intensity
// sigma) is linear, Y' = A Y + b(t) + sqrt(h)·sigma·psi·e_v with A = [[1, h], [-h, 1]] and b the
// forcing h·g on v, so the means m and R = Yp^2 + Yv^2 of the next grid point follow from this one:
//   m' = A m + b,   R' = (1 + h^2) R + h^2 g^2 + 2hg·m_v - 2h^2 g·m_p + h sigma^2.
// The run's own estimates at grid point 1 start the recursion, and its estimated means enter R's,
// so that the sampling error of the initial states, by far the largest, cancels: what the run may
// still differ by is its noise, whose variances follow alongside (those of R bounded from above).
void check_without_switching(const RunState& S, const Estimates& E) {
  const double n = S.NTRAJ;
  const double h = S.H0;
  const int all = kSlots;
  const double sigmas[2] = {kNoise2, kNoise4};
  for (int o = 0; o < 2; ++o) {
    const int p = 2 * o + 1;
    const int v = p + 1;
    const double sigma = sigmas[o];
    double mp = E.YM(p, all, 1), mv = E.YM(v, all, 1), R = E.YD(p, all, 1) + E.YD(v, all, 1);
    double cpp = 0.0, cpv = 0.0, cvv = 0.0, cR = 0.0;  // the variances of the run's differences
    Worst wp, wv, wR;
    for (int m = 1; m < S.NTIME1; ++m) {
      const double t = (m - 1) * h;
      const double g = forcing(S.model, kInitialStructure, std::cos(t), std::sin(t));
      const double Yp = E.YM(p, all, m), Yv = E.YM(v, all, m);
      R = (1 + h * h) * R + h * h * g * g + 2 * h * g * Yv - 2 * h * h * g * Yp + h * sigma * sigma;
      const double X = std::sqrt(E.YD(v, all, m)) + h * std::sqrt(E.YD(p, all, m)) + h * std::abs(g);
      cR = (1 + h * h) * (1 + h * h) * cR + (4 * h * sigma * sigma * X * X + 2 * h * h * std::pow(sigma, 4)) / n;
      const double next_mp = mp + h * mv, next_mv = mv - h * mp + h * g;
      mp = next_mp, mv = next_mv;
      const double next_cpp = cpp + 2 * h * cpv + h * h * cvv;
      const double next_cpv = cpv + h * cvv - h * cpp - h * h * cpv;
      const double next_cvv = cvv - 2 * h * cpv + h * h * cpp + h * sigma * sigma / n;
      cpp = next_cpp, cpv = next_cpv, cvv = next_cvv;
      wp.see(E.YM(p, all, m + 1), mp, std::sqrt(cpp), m + 1);
      wv.see(E.YM(v, all, m + 1), mv, std::sqrt(cvv), m + 1);
      wR.see(E.YD(p, all, m + 1) + E.YD(v, all, m + 1), R, std::sqrt(cR), m + 1);
    }
    EXPECT_LE(wp.z, kMostStandardErrors) << "mean of Y" << p << ", worst at grid point " << wp.m;
    EXPECT_LE(wv.z, kMostStandardErrors) << "mean of Y" << v << ", worst at grid point " << wv.m;
    EXPECT_LE(wR.z, kMostStandardErrors) << "Y" << p << "^2 + Y" << v << "^2, worst at grid point " << wR.m;
  }
}

struct Case {
  std::string name;
  bool start_up_rates;  // otherwise RATES, (i, j, V(i,j)) for each switch that may occur
  SwitchingRule intens;
  std::vector<std::array<double, 3>> rates;
  std::uint32_t stream = 0;
  double step = 0.01;
  double horizon = 1.0;
  const char* model_file = nullptr;  // a model file's text, in force for the case
  double rate12 = 0.0;               // and its constant rate of 1 -> 2, which start-up must take
};

// Two ways out of structure 1, and a way back from each: the switches' laws are those of the file
// whatever their constant rates, which differ between the two files (each law within its rate).
constexpr const char* kTwoWaysOut =
    "[[law]]\nfrom = 1\nto = 2\nrate = 2.0\namplitude = 0.6\ndecay = 1.0\n"
    "[[law]]\nfrom = 1\nto = 3\nrate = 0.5\namplitude = 0.4\ndecay = 0.0\n"
    "[[law]]\nfrom = 2\nto = 1\nrate = 0.6\namplitude = 0.6\ndecay = 0.5\n"
    "[[law]]\nfrom = 3\nto = 1\nrate = 1.0\namplitude = 0.8\ndecay = 0.0\n";
constexpr const char* kTwoWaysOutOtherRates =
    "[[law]]\nfrom = 1\nto = 2\nrate = 0.6\namplitude = 0.6\ndecay = 1.0\n"
    "[[law]]\nfrom = 1\nto = 3\nrate = 3.0\namplitude = 0.4\ndecay = 0.0\n"
    "[[law]]\nfrom = 2\nto = 1\nrate = 0.6\namplitude = 0.6\ndecay = 0.5\n"
    "[[law]]\nfrom = 3\nto = 1\nrate = 1.0\namplitude = 0.8\ndecay = 0.0\n";

// The fast engine keeps the tables, for which it simulates Y3 and Y4 too.
std::unique_ptr<RunState> model(const Case& c, Engine engine) {
  RunOptions config{.trajectories = kTrajectories,
                   .stream = c.stream,
                   .step = c.step,
                   .horizon = c.horizon,
                   .switching = c.intens,
                   .engine = engine,
                   .tables = engine == Engine::fast};
  if (c.model_file) {
    TempDir dir;
    write_file(dir / "m.toml", c.model_file);
    config.model = *system_form(read_model_file((dir / "m.toml").string(), c.horizon, c.step).linear);
  }
  auto S = start_up(config);
  if (!c.start_up_rates) set_rates(*S, c.rates);
  return S;
}

void check_estimates(const RunState& S, const Estimates& E) {
  const double n = S.NTRAJ;
  const int all = kSlots;

  Worst initial;
  for (int k = 1; k <= 4; ++k) {
    const double mu = kInitialMean[k - 1];
    initial.see(E.YM(k, all, 1), mu, 1.0 / std::sqrt(n), k);
    initial.see(E.YD(k, all, 1), mu * mu + 1.0, std::sqrt((2.0 + 4.0 * mu * mu) / n), k);
  }
  EXPECT_LE(initial.z, kMostStandardErrors) << "initial moments, component " << initial.m;

  // Candidates at the rate V(i,i), aimed at j with probability V(i,j)/V(i,i) and, unless every
  // candidate counts, accepted with probability VLR/V(i,j): the switch i -> j at the rate of its
  // law VLR, taken at time s, whatever the constant rates.
  const auto q = [&](int i, int j, double s) {
    if (S.INTENS == SwitchingRule::constant_rates || S.V(i, j) == 0.0) return S.V(i, j);
    double VVV;
    VLR(S.model, kStructures, i, j, s, VVV);
    return VVV;
  };
  const auto P = S.INTENS == SwitchingRule::at_candidate ? structure_probabilities_continuous(S, q) : structure_probabilities(S, q);
  for (int j = 1; j <= kStructures; ++j) {
    Worst w;
    for (int m = 1; m <= S.NTIME1; ++m) {
      const double p = P[m - 1][j - 1];
      // The solution's own error, about 1e-6, kept apart from the standard error where p is 0.
      w.see(E.PL(j, m), p, std::sqrt(std::max(p * (1.0 - p), 0.0) / n) + 1e-5, m);
    }
    EXPECT_LE(w.z, kMostStandardErrors) << "P(L = " << j << "), worst at grid point " << w.m;
  }

  if (S.V(kInitialStructure, kInitialStructure) == 0.0) check_without_switching(S, E);
}

// The two rules differ by a factor of two in P(L = 2) at t = 1: 0.17716 under the system's rule
// (its renewal solution), 0.0817 with the laws taken at the candidate instants.
TEST(Statistics, TheSwitchingRulesSolvedWithoutTheSimulation) {
  auto S = start_up();
  const auto q = [&](int i, int j, double s) {
    double VVV;
    VLR(S->model, kStructures, i, j, s, VVV);
    return VVV;
  };
  EXPECT_NEAR(structure_probabilities(*S, q).back()[1], 0.17716, 5e-5);
  EXPECT_NEAR(structure_probabilities_continuous(*S, q).back()[1], 0.0817, 5e-5);
}

TEST(Statistics, EstimatesAgreeWithValuesFoundWithoutTheSimulation) {
  const Case cases[] = {
      {"the system", true, SwitchingRule::at_entry, {}},
      {"no switching", false, SwitchingRule::at_entry, {}},
      {"constant rates, three structures", false, SwitchingRule::constant_rates, {{1, 2, 3.0}, {1, 3, 1.0}, {2, 1, 2.0}, {2, 3, 2.0}, {3, 1, 4.0}}},
      {"the system, stream 1", true, SwitchingRule::at_entry, {}, 1},
      {"the laws taken at the candidate instant", true, SwitchingRule::at_candidate, {}},
      {"no switching, half the step and twice the horizon", false, SwitchingRule::at_entry, {}, 0, 0.005, 2.0},
      // Structures entered late find their laws all but vanished: many searches give up beyond the
      // horizon, which must leave every trajectory as it is.
      {"the system over three times its horizon", true, SwitchingRule::at_entry, {}, 0, 0.01, 3.0},
      {"a model file's rates and laws", true, SwitchingRule::at_entry, {}, 0, 0.01, 1.0,
       "[[law]]\nfrom = 1\nto = 2\nrate = 0.8\namplitude = 0.5\ndecay = 1.0\n"
       "[[law]]\nfrom = 2\nto = 1\nrate = 0.6\namplitude = 0.6\ndecay = 0.5\n", 0.8},
      {"two ways out", true, SwitchingRule::at_entry, {}, 0, 0.01, 1.0, kTwoWaysOut, 2.0},
      {"two ways out, other rates", true, SwitchingRule::at_entry, {}, 0, 0.01, 1.0, kTwoWaysOutOtherRates, 0.6},
      {"two ways out, the laws taken at the candidate instant", true, SwitchingRule::at_candidate, {}, 0, 0.01, 1.0,
       kTwoWaysOutOtherRates, 0.6},
  };
  enum Loop { plain, blocks, fast_engine };
  for (const Case& c : cases) {
    for (const Loop loop : {plain, blocks, fast_engine}) {
      SCOPED_TRACE(c.name + (loop == plain ? ", plain loop" : loop == blocks ? ", block loop on 2 threads" : ", fast engine"));
      auto S = model(c, loop == fast_engine ? Engine::fast : Engine::system);
      if (c.model_file) {
        ASSERT_EQ(S->V(1, 2), c.rate12) << "the file's rate in force";
      }
      testing::internal::CaptureStdout();
      if (loop == plain)
        trajectory_loop(*S);
      else if (loop == blocks)
        block_trajectory_loop(*S, 2);
      else
        fast_trajectory_loop(*S, 2);
      testing::internal::GetCapturedStdout();
      check_estimates(*S, *finish_estimates(*S));
    }
  }
}

}  // namespace
}  // namespace rsmc::test
