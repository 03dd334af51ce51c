#include "model/exact_transition.h"

#include <mpfr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/coefficients.h"

namespace rsmc::test {
namespace {

// A 320-bit real, enough for Taylor series whose terms grow to 2^70 before they fall.
class Real {
 public:
  Real(double x = 0.0) {  // NOLINT: converts as a double would
    mpfr_init2(v_, kBits);
    mpfr_set_d(v_, x, MPFR_RNDN);
  }
  Real(const Real& o) {
    mpfr_init2(v_, kBits);
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  Real& operator=(const Real& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Real() { mpfr_clear(v_); }

  friend Real operator+(const Real& a, const Real& b) { return apply(mpfr_add, a, b); }
  friend Real operator-(const Real& a, const Real& b) { return apply(mpfr_sub, a, b); }
  friend Real operator*(const Real& a, const Real& b) { return apply(mpfr_mul, a, b); }
  friend Real operator/(const Real& a, const Real& b) { return apply(mpfr_div, a, b); }
  Real& operator+=(const Real& b) { return *this = *this + b; }
  double value() const { return mpfr_get_d(v_, MPFR_RNDN); }
  double magnitude() const { return std::fabs(value()); }
  Real cos() const { return apply1(mpfr_cos); }
  Real sin() const { return apply1(mpfr_sin); }
  Real exp() const { return apply1(mpfr_exp); }

 private:
  static constexpr mpfr_prec_t kBits = 320;
  static Real apply(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t), const Real& a, const Real& b) {
    Real r;
    f(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  Real apply1(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) const {
    Real r;
    f(r.v_, v_, MPFR_RNDN);
    return r;
  }
  mpfr_t v_;
};

using Vector = std::vector<Real>;
using Matrix = std::vector<Vector>;

Matrix zeros(int n, int m) { return Matrix(n, Vector(m)); }
Matrix product(const Matrix& a, const Matrix& b) {
  Matrix c = zeros(static_cast<int>(a.size()), static_cast<int>(b[0].size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t q = 0; q < b.size(); ++q)
      for (size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][q] * b[q][j];
  return c;
}
Matrix transpose(const Matrix& a) {
  Matrix t = zeros(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}
double largest(const Matrix& a) {
  double x = 0.0;
  for (const Vector& row : a)
    for (const Real& v : row) x = std::max(x, v.magnitude());
  return x;
}
// Whether a series has converged: its term is below 2^-300 of its sum, or of 1.
bool negligible(double term, double sum) { return term <= 0x1p-300 * std::max(1.0, sum); }

// The oracle, from Taylor series summed at 320 bits, independent of the exponentials under test:
//   Φ(τ) = Σ (Aτ)^k / k!;
//   Q(τ) = Σ T_k, T_0 = τ·S, T_{k+1} = τ/(k+2)·(A·T_k + T_k·Aᵀ), the series of the Lyapunov
//          equation Q' = A·Q + Q·Aᵀ + S at Q(0) = 0;
//   b(t, τ) = y(τ) for y' = A·y + a(t+s), y(0) = 0: z_0 = 0, z_{k+1} = τ/(k+1)·(A·z_k + α_k), with
//          α_k = a^(k)(t)·τ^k/k! from the derivatives of cos, sin and exp in closed form.
Matrix oracle_phi(const Matrix& A, double tau) {
  const int n = static_cast<int>(A.size());
  Matrix sum = zeros(n, n), term = zeros(n, n);
  for (int i = 0; i < n; ++i) sum[i][i] = term[i][i] = 1.0;
  for (int k = 1; k < 5000; ++k) {
    term = product(A, term);
    const Real f = Real(tau) / Real(k);
    for (auto& row : term)
      for (Real& v : row) v = v * f;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) sum[i][j] += term[i][j];
    if (negligible(largest(term), largest(sum))) break;
  }
  return sum;
}

Matrix oracle_q(const Matrix& A, const Matrix& S, double tau) {
  const int n = static_cast<int>(A.size());
  Matrix term = S;
  for (auto& row : term)
    for (Real& v : row) v = v * Real(tau);
  Matrix sum = term;
  const Matrix At = transpose(A);
  for (int k = 0; k < 5000; ++k) {
    const Matrix left = product(A, term), right = product(term, At);
    const Real f = Real(tau) / Real(k + 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) term[i][j] = (left[i][j] + right[i][j]) * f;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) sum[i][j] += term[i][j];
    if (largest(term) == 0.0 || negligible(largest(term), largest(sum))) break;
  }
  return sum;
}

Vector oracle_b(const Matrix& A, const Dynamics& d, double t, double tau) {
  const int n = static_cast<int>(A.size());
  // Per term: φ and its derivatives at t; w = rate^k·τ^k/k!.
  std::vector<Real> c(d.terms), s(d.terms), w(d.terms, Real(1.0));
  for (int q = 0; q < d.terms; ++q) {
    const Real x = Real(d.term[q].rate) * Real(t);
    c[q] = x.cos(), s[q] = x.sin();
    if (d.term[q].shape == Shape::exp) c[q] = (Real(0.0) - x).exp();
  }
  Vector z(n), sum(n);
  int quiet = 0;  // terms in a row that are negligible: α_k may vanish for one k
  for (int k = 0; k < 5000; ++k) {
    Vector alpha(n);
    double biggest = 0.0;
    for (int q = 0; q < d.terms; ++q) {
      const ForcingTerm& term = d.term[q];
      Real phi;  // φ^(k)(t)·τ^k/k!
      switch (term.shape) {
        case Shape::cos: phi = w[q] * (k % 4 == 0 ? c[q] : k % 4 == 1 ? Real(0.0) - s[q] : k % 4 == 2 ? Real(0.0) - c[q] : s[q]); break;
        case Shape::sin: phi = w[q] * (k % 4 == 0 ? s[q] : k % 4 == 1 ? c[q] : k % 4 == 2 ? Real(0.0) - s[q] : Real(0.0) - c[q]); break;
        case Shape::exp: phi = w[q] * c[q]; break;
        case Shape::one: phi = k == 0 ? Real(1.0) : Real(0.0); break;
      }
      const Real step = (term.shape == Shape::exp ? Real(0.0) - Real(term.rate) : Real(term.rate)) * Real(tau) / Real(k + 1);
      w[q] = w[q] * step;
      for (int i = 0; i < n; ++i) alpha[i] += Real(d.factor) * Real(term.c[i]) * phi;
    }
    Vector next(n);
    for (int i = 0; i < n; ++i) {
      Real x = alpha[i];
      for (int j = 0; j < n; ++j) x += A[i][j] * z[j];
      next[i] = x * Real(tau) / Real(k + 1);
      sum[i] += next[i];
      biggest = std::max({biggest, next[i].magnitude(), alpha[i].magnitude()});
    }
    z = next;
    double total = 0.0;
    for (const Real& v : sum) total = std::max(total, v.magnitude());
    quiet = negligible(biggest, total) ? quiet + 1 : 0;
    if (quiet == 3) break;
  }
  return sum;
}

Matrix drift_of(const LinearModel& m, int k) {
  Matrix A = zeros(m.n, m.n);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j) A[i][j] = m.of(k).A[i][j];
  return A;
}
Matrix noise_of(const LinearModel& m, int k) {
  Matrix S = zeros(m.n, m.n);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j)
      for (int q = 0; q < m.r; ++q) S[i][j] += Real(m.of(k).G[i][q]) * Real(m.of(k).G[j][q]);
  return S;
}

// The largest |x − exact| over the largest |exact|: the error relative to the matrix's norm.
// X row by row, rows STRIDE apart.
double relative_error(int rows, int cols, const double* x, int stride, const Matrix& exact) {
  double error = 0.0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) error = std::max(error, std::fabs(x[i * stride + j] - exact[i][j].value()));
  const double scale = largest(exact);
  return scale == 0.0 ? error : error / scale;
}

// One structure of n components and r noises; A and G row by row (what they leave out is 0).
LinearModel one_structure(int n, int r, std::initializer_list<double> A, std::initializer_list<double> G,
                          std::initializer_list<ForcingTerm> terms, double factor = 1.0) {
  LinearModel m;
  m.n = n, m.K = 1, m.r = r;
  Dynamics& d = m.in[0];
  int e = 0;
  for (double x : A) d.A[e / n][e % n] = x, ++e;
  e = 0;
  for (double x : G) d.G[e / r][e % r] = x, ++e;
  for (const ForcingTerm& t : terms) d.term[d.terms++] = t;
  d.factor = factor;
  return m;
}

// An 8-component drift with no structure: all its elements in [−0.5, 0.5], three noises.
LinearModel eight_components() {
  LinearModel m = one_structure(8, 3, {}, {}, {{Shape::cos, 1.5, {1, 0, 0.5, 0, 0, 0.25, 0, -1}},
                                               {Shape::exp, 0.7, {0, 1, 0, 0, 2, 0, 0, 0}},
                                               {Shape::sin, 1.5, {0, 0, 0, 1, 0, 0, -0.5, 0}},
                                               {Shape::one, 0.0, {0.3, 0, 0, 0, 0, 0, 0, 0.3}}},
                                  0.5);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) m.in[0].A[i][j] = ((i * 7 + j * 3) % 11 - 5) / 10.0;
    for (int q = 0; q < 3; ++q) m.in[0].G[i][q] = ((i * 5 + q * 2) % 7 - 3) / 20.0;
  }
  return m;
}

// Four damped oscillators side by side, noise on two of them, a forcing on two: most of Φ and M
// is 0 at every τ.
LinearModel four_oscillators() {
  LinearModel m = one_structure(8, 2, {}, {}, {{Shape::cos, 1.0, {0, 1, 0, 0, 0, 0, 0, 0}},
                                               {Shape::exp, 0.3, {0, 0, 0, 0, 0, 0.5, 0, 0}}});
  const double square[4] = {1.0, 4.0, 2.25, 0.25};
  for (int o = 0; o < 4; ++o) {
    m.in[0].A[2 * o][2 * o + 1] = 1.0;
    m.in[0].A[2 * o + 1][2 * o] = -square[o];
    m.in[0].A[2 * o + 1][2 * o + 1] = -0.1 * o;
  }
  m.in[0].G[1][0] = 0.4;
  m.in[0].G[5][1] = 0.2;
  return m;
}

struct Case {
  const char* name;
  LinearModel m;
  int k;
  int rank[4];  // Q's numerical rank at each of kTimes; −1: not checked
};
constexpr double kTimes[4] = {1e-8, 0.01, 0.1, 1.0};

std::vector<Case> cases() {
  using S = Shape;
  return {
      {"rotation, ω = 1", one_structure(2, 2, {0, 1, -1, 0}, {0.3, 0, 0.1, 0.2}, {{S::cos, 1.0, {0, 1}}, {S::one, 0, {0.5, 0}}}), 1, {2, 2, 2, 2}},
      {"rotation, ω = 3, resonant forcing", one_structure(2, 1, {0, 3, -3, 0}, {0.1, 0.2}, {{S::sin, 3.0, {0, 1}}, {S::exp, 0.5, {1, 0}}}), 1, {1, 2, 2, 2}},
      {"damped oscillator", one_structure(2, 1, {0, 1, -4, -0.8}, {0, 1}, {{S::cos, 2.0, {0, 1}}}, -2.0), 1, {1, 2, 2, 2}},
      {"critically damped oscillator", one_structure(2, 1, {0, 1, -1, -2}, {0, 0.5}, {{S::exp, 1.0, {0, 1}}, {S::one, 0, {0, 0.25}}}), 1, {1, 2, 2, 2}},
      {"unstable drift", one_structure(3, 3, {0.7, 0.2, 0, 0, -0.3, 1, 0, 0, 0.1}, {1, 0, 0, 0.5, 0.5, 0, 0, 0, 0.2}, {{S::sin, 0.5, {1, 0, 1}}}), 1, {3, 3, 3, 3}},
      {"zero drift", one_structure(3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0.5, 0.5, 0, 2}, {{S::one, 0, {1, 2, 0}}, {S::cos, 2.0, {0, 1, 1}}}), 1, {2, 2, 2, 2}},
      {"oscillator, noise on one component", one_structure(2, 1, {0, 1, -1, 0}, {0, 0.3}, {}), 1, {1, 2, 2, 2}},
      {"diagonal drift, noise on one component", one_structure(2, 1, {-1, 0, 0, -2}, {0, 0.7}, {{S::exp, -0.4, {1, 1}}}), 1, {1, 1, 1, 1}},
      {"no noise", one_structure(2, 1, {-0.5, 1, -1, -0.5}, {0, 0}, {{S::cos, 1.0, {1, 0}}}), 1, {0, 0, 0, 0}},
      {"the system's model, structure 1", linear_of(Model{}), 1, {1, 2, 2, 2}},
      {"the system's model, structure 3", linear_of(Model{}), 3, {1, 2, 2, 2}},
      {"eight components", eight_components(), 1, {3, -1, -1, -1}},
      {"four oscillators", four_oscillators(), 1, {-1, 4, 4, 4}},
  };
}

constexpr double kAccuracy = 1e-13;  // relative to the norm of each matrix and vector
constexpr double kStart = 0.37;      // the t of b(t, τ)

// TR, the transition of case C over TAU, against the oracle: Φ and Q within ACCURACY of their
// norms, b within MEAN_ACCURACY of its norm, Q symmetric, its rank RANK (−1: not checked), L·Lᵀ
// within the rank's tolerance of Q.
void expect_transition(const Case& c, double tau, const Transition& tr, double accuracy, double mean_accuracy,
                       int rank) {
  const int n = c.m.n;
  const Matrix A = drift_of(c.m, c.k);
  EXPECT_LE(relative_error(n, n, &tr.Phi[0][0], kMostComponents, oracle_phi(A, tau)), accuracy);
  const Matrix Q = oracle_q(A, noise_of(c.m, c.k), tau);
  EXPECT_LE(relative_error(n, n, &tr.Q[0][0], kMostComponents, Q), accuracy);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) EXPECT_EQ(tr.Q[i][j], tr.Q[j][i]) << "Q is symmetric";

  double f[kMostForcingStates], zero[kMostComponents] = {}, b[kMostComponents];
  forcing_state(c.m, c.k, kStart, f);
  transition_mean(tr, zero, f, b);
  EXPECT_LE(relative_error(1, n, b, n, {oracle_b(A, c.m.of(c.k), kStart, tau)}), mean_accuracy);

  if (rank >= 0) {
    EXPECT_EQ(tr.rank, rank);
  }
  // L·Lᵀ leaves out at most what the rank's tolerance does.
  double diagonal = 0.0;
  for (int i = 0; i < n; ++i) diagonal = std::max(diagonal, tr.Q[i][i]);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double x = 0.0;
      for (int q = 0; q < tr.rank; ++q) x += tr.L[i][q] * tr.L[j][q];
      EXPECT_NEAR(x, tr.Q[i][j], (kRankTolerance * n + 1e-15) * diagonal) << i << ", " << j;
    }
}

TEST(ExactTransition, MatchesTheTaylorSeriesOfPhiBAndQ) {
  for (const Case& c : cases())
    for (int which = 0; which < 4; ++which) {
      const double tau = kTimes[which];
      SCOPED_TRACE(std::string(c.name) + ", τ = " + std::to_string(tau));
      expect_transition(c, tau, exact_transition(c.m, c.k, tau), kAccuracy, kAccuracy, c.rank[which]);
    }
}

// The series over the parts of a grid step, for the grid steps 0.1 and 0.01: the accuracy its
// header states, and the same rank as the exponentials give; where it does not hold, α says why.
TEST(ExactTransition, SeriesMatchesTheTaylorSeriesWithinAGridStep) {
  // b of the system's model: 4e-15 of its norm where the terms of a(t) cancel 25-fold.
  constexpr double kSeriesAccuracy = 1e-15, kSeriesMeanAccuracy = 4e-15;
  int held = 0;
  for (const Case& c : cases())
    for (const double longest : {0.1, 0.01}) {
      const TransitionSeries series(c.m, c.k, longest);
      if (!series.holds()) continue;
      ++held;
      for (const double tau : {0.0, 1e-8, 0.37 * longest, 0.9 * longest, longest}) {
        SCOPED_TRACE(std::string(c.name) + ", τ = " + std::to_string(tau) + " of " + std::to_string(longest));
        const Transition tr = series.at(tau);
        if (tau == 0.0) {
          const Transition zero = exact_transition(c.m, c.k, 0.0);
          EXPECT_EQ(tr.rank, 0);
          for (int i = 0; i < c.m.n; ++i) {
            for (int j = 0; j < c.m.n; ++j) EXPECT_EQ(tr.Phi[i][j], zero.Phi[i][j]);
            for (int s = 0; s < tr.states; ++s) EXPECT_EQ(tr.M[i][s], 0.0);
          }
          continue;
        }
        expect_transition(c, tau, tr, kSeriesAccuracy, kSeriesMeanAccuracy, exact_transition(c.m, c.k, tau).rank);
      }
    }
  // The forcing states after Δ, from those at t, against the C library's at t + Δ.
  for (const Case& c : cases()) {
    const TransitionSeries series(c.m, c.k, 0.1);
    if (!series.holds()) continue;
    const int states = forcing_states(c.m.of(c.k), c.m.n).count;
    for (const double delta : {-1e-9, 0.0, 0.037, 0.1}) {
      SCOPED_TRACE(std::string(c.name) + ", Δ = " + std::to_string(delta));
      double f0[kMostForcingStates], f[kMostForcingStates], exact[kMostForcingStates];
      forcing_state(c.m, c.k, kStart, f0);
      forcing_state(c.m, c.k, kStart + delta, exact);
      series.forcing_after(delta, f0, f);
      for (int s = 0; s < states; ++s) EXPECT_NEAR(f[s], exact[s], 1e-15) << s;
    }
  }
  // All but the eight components at 0.1 (α = 0.1·‖A‖₁ = 0.35 + ... beyond the reach) hold.
  EXPECT_GE(held, 2 * static_cast<int>(cases().size()) - 2);
}

// A split step by the series in one go writes the bits of the transition's parts taken apart:
// at(τ), its mean and the factor's first columns times the normals, for every number of them; and
// with the forcing states Δ after those given, of forcing_after's.
TEST(ExactTransition, SeriesAdvanceWritesTheBitsOfTheTransitionsParts) {
  const double y0[kMostComponents] = {0.3, -1.2, 0.7, 2.0, -0.4, 0.1, 1.1, -0.9};
  const double z[kMostComponents] = {-0.8, 1.3, 0.2, -2.1, 0.6, 0.9, -0.3, 1.7};
  for (const Case& c : cases())
    for (const double longest : {0.1, 0.01}) {
      const TransitionSeries series(c.m, c.k, longest);
      if (!series.holds()) continue;
      const int n = c.m.n;
      double f0[kMostForcingStates];
      forcing_state(c.m, c.k, kStart, f0);
      for (const double tau : {0.0, 1e-8, 0.37 * longest, longest})
        for (const int columns : {0, 1, n})
          for (const double delta : {0.0, 0.61 * longest, -1e-9}) {
            SCOPED_TRACE(std::string(c.name) + ", τ = " + std::to_string(tau) + ", " + std::to_string(columns) +
                         " columns, Δ = " + std::to_string(delta));
            double f[kMostForcingStates];
            series.forcing_after(delta, f0, f);
            const Transition tr = series.at(tau);
            double parts[kMostComponents], y[kMostComponents];
            transition_mean(tr, y0, delta == 0.0 ? f0 : f, parts);
            for (int i = 0; i < n; ++i) {
              for (int j = 0; j < std::min(tr.rank, columns); ++j) parts[i] = parts[i] + tr.L[i][j] * z[j];
              y[i] = y0[i];
            }
            if (delta == 0.0) series.advance(tau, f0, z, columns, y);
            else series.advance_after(tau, delta, f0, z, columns, y);
            for (int i = 0; i < n; ++i) EXPECT_TRUE(same_bits(y[i], parts[i])) << i << ": " << y[i] << " " << parts[i];
          }
    }
}

// A series that keeps only the first rows of Φ and M advances those components to the bits of the
// whole series, the same factor and normals taken: for a run that needs no others.
TEST(ExactTransition, SeriesOfTheFirstRowsAdvancesThemAsTheWholeSeries) {
  const double y0[kMostComponents] = {0.3, -1.2, 0.7, 2.0, -0.4, 0.1, 1.1, -0.9};
  const double z[kMostComponents] = {-0.8, 1.3, 0.2, -2.1, 0.6, 0.9, -0.3, 1.7};
  for (const Case& c : cases()) {
    const int n = c.m.n;
    const TransitionSeries whole(c.m, c.k, 0.1);
    if (!whole.holds()) continue;
    double f0[kMostForcingStates];
    forcing_state(c.m, c.k, kStart, f0);
    for (const int rows : {1, n - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows) + " rows");
      const TransitionSeries first(c.m, c.k, 0.1, rows);
      for (const double tau : {0.37 * 0.1, 0.1}) {
        double a[kMostComponents], b[kMostComponents];
        std::copy(y0, y0 + n, a), std::copy(y0, y0 + n, b);
        whole.advance_after(tau, 0.061, f0, z, n, a);
        first.advance_after(tau, 0.061, f0, z, n, b);
        for (int i = 0; i < rows; ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << i << ": " << a[i] << " " << b[i];
      }
    }
  }
}

TEST(ExactTransition, ZeroTimeIsTheIdentityAndNoNoise) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int n = c.m.n;
    const Transition tr = exact_transition(c.m, c.k, 0.0);
    const Transition near = exact_transition(c.m, c.k, 1e-300);
    EXPECT_EQ(tr.rank, 0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(tr.Phi[i][j], i == j ? 1.0 : 0.0);
        EXPECT_EQ(tr.Q[i][j], 0.0);
        EXPECT_LE(std::fabs(near.Phi[i][j] - (i == j ? 1.0 : 0.0)), 1e-299);
        EXPECT_LE(std::fabs(near.Q[i][j]), 1e-299);
      }
      for (int s = 0; s < tr.states; ++s) {
        EXPECT_EQ(tr.M[i][s], 0.0);
        EXPECT_LE(std::fabs(near.M[i][s]), 1e-299);
      }
    }
  }
}

// Over a + b, the transition is the one over a followed by the one over b, started at t + a.
TEST(ExactTransition, ComposesOverConsecutiveTimes) {
  const double y[kMostComponents] = {0.3, -1.2, 0.7, 2.0, -0.4, 0.1, 1.1, -0.9};
  for (const Case& c : cases())
    for (const auto& [a, b] : {std::pair{0.3, 0.45}, std::pair{0.01, 1.0}, std::pair{1e-8, 0.1}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(a) + " + " + std::to_string(b));
      const int n = c.m.n;
      const Transition ta = exact_transition(c.m, c.k, a), tb = exact_transition(c.m, c.k, b),
                       tab = exact_transition(c.m, c.k, a + b);
      Matrix Phi = zeros(n, n), Q = zeros(n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double x = 0.0, v = 0.0;
          for (int q = 0; q < n; ++q) {
            x += tb.Phi[i][q] * ta.Phi[q][j];
            for (int p = 0; p < n; ++p) v += tb.Phi[i][q] * ta.Q[q][p] * tb.Phi[j][p];
          }
          Phi[i][j] = x, Q[i][j] = v + tb.Q[i][j];
        }
      EXPECT_LE(relative_error(n, n, &tab.Phi[0][0], kMostComponents, Phi), kAccuracy);
      EXPECT_LE(relative_error(n, n, &tab.Q[0][0], kMostComponents, Q), kAccuracy);

      double f[kMostForcingStates], mid[kMostComponents], two[kMostComponents], one[kMostComponents];
      forcing_state(c.m, c.k, kStart, f);
      transition_mean(tab, y, f, one);
      transition_mean(ta, y, f, mid);
      forcing_state(c.m, c.k, kStart + a, f);
      transition_mean(tb, mid, f, two);
      Matrix mean = zeros(1, n);
      for (int i = 0; i < n; ++i) mean[0][i] = two[i];
      EXPECT_LE(relative_error(1, n, one, n, mean), kAccuracy);
    }
}

// Without drift, Φ = I exactly and Q = G·Gᵀ·τ.
TEST(ExactTransition, BrownianMotionHasTheCovarianceOfItsIncrements) {
  const LinearModel m = one_structure(3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0.5, 0.5, 0, 2}, {});
  for (double tau : {1e-8, 0.25, 3.0, 1000.0}) {
    const Transition tr = exact_transition(m, 1, tau);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(tr.Phi[i][j], i == j ? 1.0 : 0.0);
        const double S = m.in[0].G[i][0] * m.in[0].G[j][0] + m.in[0].G[i][1] * m.in[0].G[j][1];
        EXPECT_NEAR(tr.Q[i][j], S * tau, 1e-15 * 4.0 * tau);
      }
    EXPECT_EQ(tr.rank, 2);
  }
}

// The states and their coefficients reproduce the model's forcing; cos and sin of one ω share
// their pair.
TEST(ExactTransition, ForcingStatesGiveTheModelsForcing) {
  const std::vector<Case> all = cases();
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const ForcingStates fs = forcing_states(c.m.of(c.k), c.m.n);
    for (double t : {0.0, 0.37, 5.0, 123.4}) {
      double f[kMostForcingStates];
      forcing_state(c.m, c.k, t, f);
      for (int i = 0; i < c.m.n; ++i) {
        double a = 0.0;
        for (int s = 0; s < fs.count; ++s) a += fs.C[i][s] * f[s];
        EXPECT_NEAR(a, c.m.forcing(c.k, i, t), 1e-14);
      }
    }
  }
  EXPECT_EQ(forcing_states(linear_of(Model{}).of(1), 4).count, 2);
  EXPECT_EQ(forcing_states(eight_components().of(1), 8).count, 4);
}

// Norms far beyond θ13, where the exponential scales and squares: a non-normal matrix, a
// rotation over many turns, and the eight-component drift over a long time.
TEST(ExactTransition, ExponentialScalesAndSquaresLargeMatrices) {
  const LinearModel eight = eight_components();
  struct Big {
    int n;
    std::vector<double> X;
    double accuracy;  // relative to the norm of exp(X)
  };
  std::vector<Big> big = {{2, {-1, 30, 0, -2}, 1e-14}, {2, {0, 40, -40, 0}, 1e-13}};
  Big e{8, {}, 1e-13};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) e.X.push_back(eight.in[0].A[i][j] * 10.0);
  big.push_back(e);
  for (const Big& b : big) {
    SCOPED_TRACE(b.n);
    std::vector<double> E(b.X.size());
    matrix_exponential(b.n, b.X.data(), E.data());
    Matrix X = zeros(b.n, b.n);
    for (int i = 0; i < b.n; ++i)
      for (int j = 0; j < b.n; ++j) X[i][j] = b.X[i * b.n + j];
    const Matrix exact = oracle_phi(X, 1.0);
    EXPECT_LE(relative_error(b.n, b.n, E.data(), b.n, exact), b.accuracy);
  }
}

TEST(ExactTransition, RefusesANegativeOrNonFiniteTimeAndAMissingStructure) {
  const LinearModel m = linear_of(Model{});
  for (double tau : {-1e-300, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_THROW(exact_transition(m, 1, tau), std::invalid_argument) << tau;
  EXPECT_THROW(exact_transition(m, 0, 0.1), std::invalid_argument);
  EXPECT_THROW(exact_transition(m, 4, 0.1), std::invalid_argument);
}

}  // namespace
}  // namespace rsmc::test
