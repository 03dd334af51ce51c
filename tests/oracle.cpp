/*
 * Computes reference values for a switching linear diffusion by deterministic numerics, with no
 * random draws. Structure probabilities come from two models: in one the switching rates follow
 * the running time, integrated by Runge-Kutta; in the other they stay as they were on entry,
 * solved as a renewal equation. Moments under switching reuse the Runge-Kutta path, while a single
 * structure kept throughout gets its mean and covariance from matrix exponentials, or from the
 * recursion an Euler scheme obeys. Both time-stepping solvers run twice, at a step and at half of
 * it, and combine the runs to cancel the leading error. Structures are numbered from 1 in calls on
 * the model and from 0 in arrays.
 */
#include "oracle.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace rsmc::oracle {
namespace {

using State = std::vector<double>;
using Derivative = std::function<void(double t, const State& y, State& dy)>;

// The solution of y' = F(t, y) from Y0 at the instants n·T/N, n = 0 .. N, by the classical
// Runge-Kutta method on SUBSTEPS equal steps per interval.
std::vector<State> runge_kutta(const Derivative& F, const State& y0, double T, int N, int substeps) {
  const std::size_t size = y0.size();
  const double h = T / (static_cast<double>(N) * substeps);
  State y = y0, k1(size), k2(size), k3(size), k4(size), at(size);
  std::vector<State> out{y};
  for (int n = 0; n < N; ++n) {
    for (int s = 0; s < substeps; ++s) {
      // Time is rebuilt from the integer counters rather than summed, so rounding does not build
      // up over many steps. With 2 substeps, n = 2 and s = 1 give t = 5h.
      const double t = (static_cast<double>(n) * substeps + s) * h;
      // The four slope buffers are reused from step to step, so F has to overwrite dy completely
      // or clear it first.
      F(t, y, k1);
      for (std::size_t i = 0; i < size; ++i) at[i] = y[i] + h / 2 * k1[i];
      F(t + h / 2, at, k2);
      for (std::size_t i = 0; i < size; ++i) at[i] = y[i] + h / 2 * k2[i];
      F(t + h / 2, at, k3);
      for (std::size_t i = 0; i < size; ++i) at[i] = y[i] + h * k3[i];
      F(t + h, at, k4);
      for (std::size_t i = 0; i < size; ++i) y[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
    out.push_back(y);
  }
  return out;
}

// Runge-Kutta on the steps T/N and T/(2N), their fourth-order errors cancelled by Richardson.
std::vector<State> extrapolated(const Derivative& F, const State& y0, double T, int N) {
  std::vector<State> coarse = runge_kutta(F, y0, T, N, 1);
  const std::vector<State> fine = runge_kutta(F, y0, T, N, 2);
  // Both runs return N + 1 rows at the same instants, since substeps add no output. If the coarse
  // value is v + e, the fine one is about v + e/16, and (16v + e − v − e)/15 leaves v.
  for (std::size_t n = 0; n < coarse.size(); ++n)
    for (std::size_t i = 0; i < coarse[n].size(); ++i) coarse[n][i] = (16 * fine[n][i] - coarse[n][i]) / 15;
  return coarse;
}

// A square matrix of any size, row after row.
struct Matrix {
  int size;
  std::vector<double> a;
  // Entries start at zero, which the sums built with += in product and diffusion depend on, as do
  // the blocks left unset in the larger systems below.
  explicit Matrix(int n) : size(n), a(static_cast<std::size_t>(n) * n, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i) * size + j]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * size + j]; }
};

// Both factors must have the same size. The result is a fresh matrix, so a caller may assign it
// back to one of the factors, as exponential does.
Matrix product(const Matrix& x, const Matrix& y) {
  Matrix z(x.size);
  for (int i = 0; i < x.size; ++i)
    for (int q = 0; q < x.size; ++q)
      for (int j = 0; j < x.size; ++j) z(i, j) += x(i, q) * y(q, j);
  return z;
}

// e^X: X scaled by 2^-s to a norm at most 1/4, Taylor's series to 24 terms (a remainder far below
// the rounding), squared s times.
Matrix exponential(Matrix x) {
  double norm = 0.0;
  for (int i = 0; i < x.size; ++i) {
    double row = 0.0;
    for (int j = 0; j < x.size; ++j) row += std::abs(x(i, j));
    norm = std::fmax(norm, row);
  }
  // The norm is the largest absolute row sum, and the entries must be finite for the halving to
  // end. A norm of 3 goes 1.5, 0.75, 0.375, 0.1875, so s = 4.
  int s = 0;
  while (norm > 0.25) norm /= 2, ++s;
  for (double& v : x.a) v = std::ldexp(v, -s);
  Matrix sum(x.size), term(x.size);
  for (int i = 0; i < x.size; ++i) sum(i, i) = term(i, i) = 1.0;
  for (int q = 1; q <= 24; ++q) {
    // term holds x^(q−1)/(q−1)! on entry; the product and the division by q turn it into x^q/q!
    // without forming a factorial.
    term = product(term, x);
    for (double& v : term.a) v /= q;
    for (std::size_t i = 0; i < sum.a.size(); ++i) sum.a[i] += term.a[i];
  }
  // Undoes the scaling, since e^X is e^(X/2^s) raised to the power 2^s: with s = 4, four squarings
  // give the 16th power.
  for (int i = 0; i < s; ++i) sum = product(sum, sum);
  return sum;
}

// G·Gᵀ of structure k.
Matrix diffusion(const LinearModel& m, int k) {
  Matrix B(m.n);
  const Dynamics& s = m.of(k);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j)
      for (int q = 0; q < m.r; ++q) B(i, j) += s.G[i][q] * s.G[j][q];
  return B;
}

// C0 = D·R0·D.
Matrix initial_covariance(const LinearModel& m) {
  Matrix C(m.n);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j) C(i, j) = m.sd0[i] * m.R0[i][j] * m.sd0[j];
  return C;
}

// The solution x of X·x = B (K ≤ 8) by Gaussian elimination with partial pivoting.
std::vector<double> solve(std::vector<std::vector<double>> X, std::vector<double> b) {
  // X and b are copies, so the elimination may destroy them. The matrix must be nonsingular, as
  // the pivots are divided by.
  const int K = static_cast<int>(b.size());
  for (int c = 0; c < K; ++c) {
    int pivot = c;
    for (int i = c + 1; i < K; ++i)
      if (std::abs(X[i][c]) > std::abs(X[pivot][c])) pivot = i;
    std::swap(X[c], X[pivot]);
    std::swap(b[c], b[pivot]);
    for (int i = c + 1; i < K; ++i) {
      const double f = X[i][c] / X[c][c];
      for (int j = c; j < K; ++j) X[i][j] -= f * X[c][j];
      b[i] -= f * b[c];
    }
  }
  std::vector<double> x(K);
  // X is now upper triangular, so unknowns are found from the last row up, each row using those
  // already known.
  for (int i = K - 1; i >= 0; --i) {
    double v = b[i];
    for (int j = i + 1; j < K; ++j) v -= X[i][j] * x[j];
    x[i] = v / X[i][i];
  }
  return x;
}

// The renewal solution on N steps of T/N, the trapezoidal rule implicit at each end point.
std::vector<std::vector<double>> renewal(int K, const double* p0, const Rates& q, double T, int N) {
  // f[n][j] is the density of entries into j at n·d, and P[n][i] the probability of being in i
  // then. Mass that entered at m·d leaves at the rates of that moment for its whole stay, hence
  // the factor exp(−total[m][i]·age). Every step sums over all earlier ones, so the work grows
  // with N².
  const double d = T / N;
  // rate[m][i][j] = q(i + 1, j + 1, m·d), total[m][i] their sum over j.
  std::vector rate(N + 1, std::vector(K, std::vector<double>(K, 0.0)));
  std::vector total(N + 1, std::vector<double>(K, 0.0));
  for (int m = 0; m <= N; ++m)
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < K; ++j)
        if (i != j) {
          rate[m][i][j] = q(i + 1, j + 1, m * d);
          total[m][i] += rate[m][i][j];
        }
  std::vector f(N + 1, std::vector<double>(K, 0.0));
  std::vector P(N + 1, std::vector<double>(K, 0.0));
  std::vector<double> rhs(K);
  std::vector<double> left(K);  // the mass still in i since time 0 or since entry at m·d
  for (int n = 0; n <= N; ++n) {
    std::fill(rhs.begin(), rhs.end(), 0.0);
    for (int i = 0; i < K; ++i) {
      // Mass present from the start has never entered by a switch, so it is kept apart from f and
      // decays at the rates of time 0.
      const double stayed = p0[i] * std::exp(-total[0][i] * (n * d));
      P[n][i] = stayed;
      for (int j = 0; j < K; ++j) rhs[j] += stayed * rate[0][i][j];
    }
    for (int m = 0; m < n; ++m) {
      // Trapezoidal weights: for n = 3 the points 0, 1, 2 get d/2, d, d, and the last d/2 belongs
      // to the unknown f[3], handled by the linear system below.
      const double w = m == 0 ? d / 2 : d;
      for (int i = 0; i < K; ++i) left[i] = w * f[m][i] * std::exp(-total[m][i] * ((n - m) * d));
      for (int i = 0; i < K; ++i) {
        P[n][i] += left[i];
        for (int j = 0; j < K; ++j) rhs[j] += left[i] * rate[m][i][j];
      }
    }
    // At time 0 the integral is empty, so the entry density is just the initial mass times its
    // rates and nothing has to be solved.
    if (n == 0) {
      f[0] = rhs;
      continue;
    }
    // f_n − (d/2)·Q_nᵀ·f_n = rhs.
    std::vector X(K, std::vector<double>(K, 0.0));
    // Row j collects entries into j from i, hence the swapped indices. The diagonal stays 1
    // because rate[n][i][i] is zero.
    for (int j = 0; j < K; ++j) {
      X[j][j] = 1.0;
      for (int i = 0; i < K; ++i) X[j][i] -= d / 2 * rate[n][i][j];
    }
    f[n] = solve(X, rhs);
    // The end point's share of the integral: mass entering at this very instant has age 0, so no
    // decay factor applies.
    for (int i = 0; i < K; ++i) P[n][i] += d / 2 * f[n][i];
  }
  return P;
}

// Y joined with the forcing's time functions as one linear system z' = B·z: a cos or sin term of
// frequency ω brings the states (cos ωt, sin ωt), an exp term of rate d the state e^{−dt}, a
// constant term the state 1, and each term's coefficients read its own state.
struct ForcingSystem {
  int size;
  Matrix B;  // the joint generator of Y and the states
  std::vector<double> z0;
};

ForcingSystem forcing_system(const LinearModel& m, int k) {
  const Dynamics& s = m.of(k);
  int size = m.n;
  // For two components with one sin and one exp term, the joint size is 2 + 2 + 1 = 5.
  for (int q = 0; q < s.terms; ++q) size += s.term[q].shape == Shape::cos || s.term[q].shape == Shape::sin ? 2 : 1;
  ForcingSystem f{size, Matrix(size), std::vector<double>(size, 0.0)};
  for (int i = 0; i < m.n; ++i) {
    f.z0[i] = m.m0[i];
    for (int j = 0; j < m.n; ++j) f.B(i, j) = s.A[i][j];
  }
  int at = m.n;
  for (int q = 0; q < s.terms; ++q) {
    const ForcingTerm& term = s.term[q];
    // Column of the state that this term's coefficients multiply. It is the term's first state,
    // except for sin, which reads the second of its pair.
    int read = at;
    switch (term.shape) {
      case Shape::cos:
      case Shape::sin:
        f.z0[at] = 1.0;  // cos 0, sin 0
        // The pair turns into itself under differentiation: (cos ωt)' = −ω·sin ωt and (sin ωt)' =
        // ω·cos ωt.
        f.B(at, at + 1) = -term.rate;
        f.B(at + 1, at) = term.rate;
        if (term.shape == Shape::sin) read = at + 1;
        at += 2;
        break;
      case Shape::exp:
        f.z0[at] = 1.0;
        f.B(at, at) = -term.rate;
        at += 1;
        break;
      // The state's row in B stays zero, so it keeps the value 1 for all t.
      case Shape::one:
        f.z0[at] = 1.0;
        at += 1;
        break;
    }
    for (int i = 0; i < m.n; ++i) f.B(i, read) += s.factor * term.c[i];
  }
  return f;
}

}  // namespace

Rates rates_of(const LinearModel& m) {
  // The model is captured by value, so the returned function stays usable after the caller's model
  // is gone.
  return [m](int from, int to, double t) { return from == to ? 0.0 : m.switch_law(from, to).at(t); };
}

std::vector<std::vector<double>> candidate_probabilities(int K, const double* p0, const Rates& q, double T, int N) {
  const Derivative F = [&](double t, const State& p, State& dp) {
    std::fill(dp.begin(), dp.end(), 0.0);
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < K; ++j)
        if (i != j) {
          // The same flow is added to one structure and taken from the other, so the derivatives
          // sum to zero and total probability is kept up to rounding.
          const double flow = q(i + 1, j + 1, t) * p[i];
          dp[j] += flow;
          dp[i] -= flow;
        }
  };
  return extrapolated(F, State(p0, p0 + K), T, N);
}

std::vector<std::vector<double>> entry_probabilities(int K, const double* p0, const Rates& q, double T, int N) {
  std::vector<std::vector<double>> coarse = renewal(K, p0, q, T, N);
  const std::vector<std::vector<double>> fine = renewal(K, p0, q, T, 2 * N);
  // The trapezoidal error falls by four when the step halves, hence the weights 4 and −1 over 3.
  // Row 2n of the fine run is the same instant as row n of the coarse one: 6 against 3.
  for (int n = 0; n <= N; ++n)
    for (int k = 0; k < K; ++k) coarse[n][k] = (4 * fine[2 * n][k] - coarse[n][k]) / 3;
  return coarse;
}

std::vector<Moments> candidate_moments(const LinearModel& model, double T, int N) {
  const int n = model.n;
  const int K = model.K;
  // The moments are weighted by the structure's probability, not conditional on it, which keeps
  // the equations linear. With n = 2 a block has 7 numbers, and the second structure's starts at
  // y[7], its S at y[10].
  const int per = 1 + n + n * n;  // p, m, S of one structure
  const Rates q = rates_of(model);
  std::vector<Matrix> GG;
  for (int k = 1; k <= K; ++k) GG.push_back(diffusion(model, k));
  const Derivative F = [&](double t, const State& y, State& dy) {
    // A structure's pass also adds into the blocks of the others, so the clearing must come before
    // the loop and the updates below must be additions.
    std::fill(dy.begin(), dy.end(), 0.0);
    for (int k = 0; k < K; ++k) {
      const Dynamics& s = model.in[k];
      const double* Y = &y[static_cast<std::size_t>(k) * per];
      double* dY = &dy[static_cast<std::size_t>(k) * per];
      const double p = Y[0];
      const double* mk = Y + 1;
      const double* Sk = Y + 1 + n;
      double a[kMostComponents];
      for (int i = 0; i < n; ++i) a[i] = model.forcing(k + 1, i, t);
      for (int i = 0; i < n; ++i) {
        double v = a[i] * p;
        for (int j = 0; j < n; ++j) v += s.A[i][j] * mk[j];
        dY[1 + i] += v;
      }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // Second moments about zero, not covariances: S' = A·S + S·Aᵀ + a·mᵀ + m·aᵀ + GGᵀ·p.
          double v = a[i] * mk[j] + mk[i] * a[j] + GG[k](i, j) * p;
          for (int l = 0; l < n; ++l) v += s.A[i][l] * Sk[l * n + j] + Sk[i * n + l] * s.A[j][l];
          dY[1 + n + i * n + j] += v;
        }
      for (int j = 0; j < K; ++j) {
        if (j == k) continue;
        const double rate = q(k + 1, j + 1, t);
        double* to = &dy[static_cast<std::size_t>(j) * per];
        // A switch leaves Y itself unchanged, so p, m and S all move to the other structure at one
        // and the same rate.
        for (int e = 0; e < per; ++e) {
          to[e] += rate * Y[e];
          dY[e] -= rate * Y[e];
        }
      }
    }
  };
  const Matrix C0 = initial_covariance(model);
  State y0(static_cast<std::size_t>(K) * per, 0.0);
  for (int k = 0; k < K; ++k) {
    double* Y = &y0[static_cast<std::size_t>(k) * per];
    const double p = model.p0[k];
    Y[0] = p;
    for (int i = 0; i < n; ++i) {
      Y[1 + i] = p * model.m0[i];
      // The start of Y does not depend on the structure, so its moments are simply scaled by p.
      // With p = 0.5, mean 2 and variance 1, m is 1 and S is 0.5·(1 + 4) = 2.5.
      for (int j = 0; j < n; ++j) Y[1 + n + i * n + j] = p * (C0(i, j) + model.m0[i] * model.m0[j]);
    }
  }
  std::vector<Moments> out;
  for (const State& y : extrapolated(F, y0, T, N)) {
    Moments M;
    for (int k = 0; k < K; ++k) {
      const double* Y = &y[static_cast<std::size_t>(k) * per];
      Share& s = M.of[k];
      s.p = Y[0];
      for (int i = 0; i < n; ++i) {
        s.m[i] = Y[1 + i];
        for (int j = 0; j < n; ++j) s.S[i][j] = Y[1 + n + i * n + j];
      }
    }
    out.push_back(M);
  }
  return out;
}

Gaussian without_switching(const LinearModel& m, int k, double t) {
  const int n = m.n;
  Gaussian g;
  ForcingSystem f = forcing_system(m, k);
  // Scaling the generator by t makes the exponential carry z from 0 to t in one go; the first n
  // rows of the result give the mean.
  for (double& v : f.B.a) v *= t;
  const Matrix E = exponential(f.B);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < f.size; ++j) g.mean[i] += E(i, j) * f.z0[j];
  // Van Loan: e^{[[−A, GGᵀ], [0, Aᵀ]]·t} = [[·, F12], [0, F22]] with F22 = e^{Aᵀt} and
  // F22ᵀ·F12 = ∫_0^t e^{As}·G·Gᵀ·e^{Aᵀs} ds.
  const Dynamics& s = m.of(k);
  const Matrix GG = diffusion(m, k);
  Matrix X(2 * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      X(i, j) = -s.A[i][j] * t;
      X(i, n + j) = GG(i, j) * t;
      X(n + i, n + j) = s.A[j][i] * t;
    }
  const Matrix V = exponential(X);
  const Matrix C0 = initial_covariance(m);
  Matrix eA(n);  // e^{At} = F22ᵀ
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) eA(i, j) = V(n + j, n + i);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double v = 0.0;
      for (int l = 0; l < n; ++l) v += eA(i, l) * V(l, n + j);  // F22ᵀ·F12
      // Adds the initial covariance carried forward, e^{At}·C0·e^{Aᵀt}, to the noise gathered
      // since time 0.
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) v += eA(i, a) * C0(a, b) * eA(j, b);
      g.cov[i][j] = v;
    }
  return g;
}

Gaussian euler_without_switching(const LinearModel& m, int k, int steps, double h) {
  const int n = m.n;
  const Dynamics& s = m.of(k);
  const Matrix GG = diffusion(m, k);
  const Matrix C0 = initial_covariance(m);
  Gaussian g;
  for (int i = 0; i < n; ++i) {
    g.mean[i] = m.m0[i];
    for (int j = 0; j < n; ++j) g.cov[i][j] = C0(i, j);
  }
  Matrix step(n);  // I + h·A
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) step(i, j) = (i == j ? 1.0 : 0.0) + h * s.A[i][j];
  // These are the moments of the Euler scheme itself, with its step error included, so they differ
  // from without_switching for finite h. Forcing is read at the start of the step, and zero steps
  // return the initial moments.
  for (int q = 0; q < steps; ++q) {
    const double t = q * h;
    // The new moments are built apart because all components must read the mean and covariance
    // from before the step.
    Gaussian next;
    for (int i = 0; i < n; ++i) {
      next.mean[i] = g.mean[i] + h * m.forcing(k, i, t);
      for (int j = 0; j < n; ++j) next.mean[i] += h * s.A[i][j] * g.mean[j];
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double v = h * GG(i, j);
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b) v += step(i, a) * g.cov[a][b] * step(j, b);
        next.cov[i][j] = v;
      }
    g = next;
  }
  return g;
}

}  // namespace rsmc::oracle
