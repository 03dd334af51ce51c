#include "model/exact_transition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/instruction_sets.h"

#include "elementary/scalar.h"

namespace rsmc {
namespace {

constexpr int kE = kMostExponential;
using Square = double[kE][kE];

double magnitude(double x) { return x < 0.0 ? 0.0 - x : x; }

// C = A·B for N × N, each element summed over the inner index in ascending order.
void multiply(int N, const Square& A, const Square& B, Square& C) {
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) C[i][j] = 0.0;
    for (int q = 0; q < N; ++q) {
      const double a = A[i][q];
      for (int j = 0; j < N; ++j) C[i][j] = C[i][j] + a * B[q][j];
    }
  }
}

// Solves P·X = B in place of B, P destroyed: Gaussian elimination with the largest remaining
// element of the column as pivot (the first of equals). P = V − U of a Padé approximant within its
// bound is well conditioned, its condition number below a few units.
void solve(int N, Square& P, Square& B) {
  for (int c = 0; c < N; ++c) {
    int pivot = c;
    for (int i = c + 1; i < N; ++i)
      if (magnitude(P[i][c]) > magnitude(P[pivot][c])) pivot = i;
    if (pivot != c)
      for (int j = 0; j < N; ++j) {
        double x = P[c][j];
        P[c][j] = P[pivot][j], P[pivot][j] = x;
        x = B[c][j];
        B[c][j] = B[pivot][j], B[pivot][j] = x;
      }
    for (int i = c + 1; i < N; ++i) {
      if (P[i][c] == 0.0) continue;
      const double l = P[i][c] / P[c][c];
      for (int j = c + 1; j < N; ++j) P[i][j] = P[i][j] - l * P[c][j];
      for (int j = 0; j < N; ++j) B[i][j] = B[i][j] - l * B[c][j];
    }
  }
  for (int c = N - 1; c >= 0; --c)
    for (int j = 0; j < N; ++j) {
      double x = B[c][j];
      for (int q = c + 1; q < N; ++q) x = x - P[c][q] * B[q][j];
      B[c][j] = x / P[c][c];
    }
}

// The Padé approximants' coefficients b₀..b_m, scaled so that b_m = 1 (all exact in double), and
// the largest ‖X‖₁ for which each is within the unit roundoff.
constexpr double kPade3[] = {120.0, 60.0, 12.0, 1.0};
constexpr double kPade5[] = {30240.0, 15120.0, 3360.0, 420.0, 30.0, 1.0};
constexpr double kPade7[] = {17297280.0, 8648640.0, 1995840.0, 277200.0, 25200.0, 1512.0, 56.0, 1.0};
constexpr double kPade9[] = {17643225600.0, 8821612800.0, 2075673600.0, 302702400.0, 30270240.0,
                             2162160.0,     110880.0,     3960.0,       90.0,        1.0};
constexpr double kPade13[] = {64764752532480000.0, 32382376266240000.0, 7771770303897600.0,
                              1187353796428800.0,  129060195264000.0,   10559470521600.0,
                              670442572800.0,      33522128640.0,       1323241920.0,
                              40840800.0,          960960.0,            16380.0,
                              182.0,               1.0};
constexpr double kTheta3 = 1.495585217958292e-2;
constexpr double kTheta5 = 2.539398330063230e-1;
constexpr double kTheta7 = 9.504178996162932e-1;
constexpr double kTheta9 = 2.097847961257068e0;
constexpr double kTheta13 = 5.371920351148152e0;

// U (odd part) and V (even part) of the Padé approximant of degree 3, 5, 7 or 9 of X, from its
// even powers.
void pade_low(int N, int m, const double* b, const Square& X, Square (&power)[5], Square& U, Square& V) {
  Square odd;
  const int highest = (m - 1) / 2;  // X^(2·highest) is the highest even power needed
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) power[0][i][j] = i == j ? 1.0 : 0.0;
  multiply(N, X, X, power[1]);
  for (int p = 2; p <= highest; ++p) multiply(N, power[p - 1], power[1], power[p]);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double u = 0.0, v = 0.0;
      for (int p = highest; p >= 0; --p) {
        u = u + b[2 * p + 1] * power[p][i][j];
        v = v + b[2 * p] * power[p][i][j];
      }
      odd[i][j] = u, V[i][j] = v;
    }
  multiply(N, X, odd, U);
}

// The same for degree 13, in Higham's grouping: six products in all.
void pade13(int N, const Square& X, Square (&power)[5], Square& U, Square& V) {
  const double* b = kPade13;
  Square& X2 = power[1];
  Square& X4 = power[2];
  Square& X6 = power[3];
  Square& T = power[4];
  Square inner;
  multiply(N, X, X, X2);
  multiply(N, X2, X2, X4);
  multiply(N, X4, X2, X6);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) T[i][j] = (b[13] * X6[i][j] + b[11] * X4[i][j]) + b[9] * X2[i][j];
  multiply(N, X6, T, inner);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const double identity = i == j ? b[1] : 0.0;
      T[i][j] = (((inner[i][j] + b[7] * X6[i][j]) + b[5] * X4[i][j]) + b[3] * X2[i][j]) + identity;
    }
  multiply(N, X, T, U);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) T[i][j] = (b[12] * X6[i][j] + b[10] * X4[i][j]) + b[8] * X2[i][j];
  multiply(N, X6, T, inner);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const double identity = i == j ? b[0] : 0.0;
      V[i][j] = (((inner[i][j] + b[6] * X6[i][j]) + b[4] * X4[i][j]) + b[2] * X2[i][j]) + identity;
    }
}

void exponential(int N, const Square& X0, Square& E) {
  double norm = 0.0;
  for (int j = 0; j < N; ++j) {
    double column = 0.0;
    for (int i = 0; i < N; ++i) column = column + magnitude(X0[i][j]);
    if (column > norm) norm = column;
  }
  if (!(norm <= 1.7976931348623157e308)) throw std::invalid_argument("matrix exponential of a non-finite matrix");
  Square X, power[5], U, V;
  int squarings = 0;
  double scale = 1.0;
  // Beyond θ13, degree 13 of X/2^s with the least s that brings ‖X/2^s‖₁ within θ13.
  while (norm > kTheta13) norm = norm * 0.5, scale = scale * 0.5, ++squarings;
  // Scaling by a power of two is exact (short of the subnormal range, which only loses what
  // cannot matter beside the larger elements).
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) X[i][j] = X0[i][j] * scale;
  if (norm <= kTheta3) pade_low(N, 3, kPade3, X, power, U, V);
  else if (norm <= kTheta5) pade_low(N, 5, kPade5, X, power, U, V);
  else if (norm <= kTheta7) pade_low(N, 7, kPade7, X, power, U, V);
  else if (norm <= kTheta9) pade_low(N, 9, kPade9, X, power, U, V);
  else pade13(N, X, power, U, V);
  // exp(X) ≈ (V − U)⁻¹·(V + U).
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const double u = U[i][j], v = V[i][j];
      U[i][j] = v - u;
      E[i][j] = v + u;
    }
  solve(N, U, E);
  for (int s = 0; s < squarings; ++s) {
    multiply(N, E, E, V);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) E[i][j] = V[i][j];
  }
}

// X = [[A, C], [0, F]]·τ: the drift of structure D joined with the linear system of its forcing
// states FS, over N = n + FS.count rows.
void generator(const Dynamics& d, const ForcingStates& fs, int n, double tau, Square& X) {
  for (int i = 0; i < n + fs.count; ++i)
    for (int j = 0; j < n + fs.count; ++j) X[i][j] = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) X[i][j] = d.A[i][j] * tau;
    for (int s = 0; s < fs.count; ++s) X[i][n + s] = fs.C[i][s] * tau;
  }
  for (int s = 0; s < fs.count; ++s) {
    const double r = fs.rate[s] * tau;
    switch (fs.kind[s]) {
      case ForcingStates::Kind::cos: X[n + s][n + s + 1] = 0.0 - r, X[n + s + 1][n + s] = r; break;
      case ForcingStates::Kind::exp: X[n + s][n + s] = 0.0 - r; break;
      case ForcingStates::Kind::sin:
      case ForcingStates::Kind::one: break;
    }
  }
}

// S = G·Gᵀ of structure D; whether it is not zero.
bool noise_intensity(const Dynamics& d, int n, int r, double (&S)[kMostComponents][kMostComponents]) {
  bool noise = false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double x = 0.0;
      for (int q = 0; q < r; ++q) x = x + d.G[i][q] * d.G[j][q];
      S[i][j] = x;
      noise = noise || x != 0.0;
    }
  return noise;
}

}  // namespace

void matrix_exponential(int N, const double* X, double* E) {
  if (N < 1 || N > kE) throw std::invalid_argument("matrix exponential: order out of range");
  Square x, e;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) x[i][j] = X[i * N + j];
  exponential(N, x, e);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) E[i * N + j] = e[i][j];
}

ForcingStates forcing_states(const Dynamics& d, int n) {
  using Kind = ForcingStates::Kind;
  ForcingStates fs;
  double sum[kMostComponents][kMostForcingStates] = {};
  for (int q = 0; q < d.terms; ++q) {
    const ForcingTerm& term = d.term[q];
    // cos and sin of one ω share their pair (cos first); exp and 1 have a state each.
    const bool harmonic = term.shape == Shape::cos || term.shape == Shape::sin;
    const Kind first = harmonic ? Kind::cos : term.shape == Shape::exp ? Kind::exp : Kind::one;
    const double rate = term.shape == Shape::one ? 0.0 : term.rate;
    int s = 0;
    while (s < fs.count && !(fs.kind[s] == first && fs.rate[s] == rate)) ++s;
    if (s == fs.count) {
      fs.kind[s] = first, fs.rate[s] = rate;
      if (harmonic) fs.kind[s + 1] = Kind::sin, fs.rate[s + 1] = rate;
      fs.count += harmonic ? 2 : 1;
    }
    const int state = term.shape == Shape::sin ? s + 1 : s;
    for (int i = 0; i < n; ++i) sum[i][state] = sum[i][state] + term.c[i];
  }
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < fs.count; ++s) fs.C[i][s] = d.factor * sum[i][s];
  return fs;
}

void forcing_state(const LinearModel& m, int k, double t, double* f) { forcing_state(forcing_states(m.of(k), m.n), t, f); }

void forcing_state(const ForcingStates& fs, double t, double* f) {
  for (int s = 0; s < fs.count; ++s) {
    switch (fs.kind[s]) {
      case ForcingStates::Kind::cos: f[s] = scalar::cos(fs.rate[s] * t); break;
      case ForcingStates::Kind::sin: f[s] = scalar::sin(fs.rate[s] * t); break;
      case ForcingStates::Kind::exp: f[s] = scalar::exp(0.0 - fs.rate[s] * t); break;
      case ForcingStates::Kind::one: f[s] = 1.0; break;
    }
  }
}

// Throws std::invalid_argument, naming WHAT, unless structure k of M is one and TAU is a finite
// time not below 0.
void check_structure_and_time(const char* what, const LinearModel& m, int k, double tau) {
  if (k < 1 || k > m.K || m.n < 1 || m.n > kMostComponents)
    throw std::invalid_argument(std::string(what) + ": no such structure");
  if (!(tau >= 0.0 && tau <= 1.7976931348623157e308))
    throw std::invalid_argument(std::string(what) + ": the time must be finite and not negative");
}

Transition exact_transition(const LinearModel& m, int k, double tau) {
  check_structure_and_time("exact transition", m, k, tau);
  const Dynamics& d = m.of(k);
  const int n = m.n;
  const ForcingStates fs = forcing_states(d, n);
  Transition tr;
  tr.n = n;
  tr.states = fs.count;

  // Φ and M from [[A, C], [0, F]]·τ.
  const int N = n + fs.count;
  Square X, E;
  generator(d, fs, n, tau, X);
  exponential(N, X, E);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) tr.Phi[i][j] = E[i][j];
    for (int s = 0; s < fs.count; ++s) tr.M[i][s] = E[i][n + s];
  }

  // Q from [[−A, G·Gᵀ], [0, Aᵀ]]·τ, when there is noise at all.
  double S[kMostComponents][kMostComponents];
  const bool noise = noise_intensity(d, n, m.r, S);
  if (noise && tau > 0.0) {
    Square Y = {};
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        Y[i][j] = (0.0 - d.A[i][j]) * tau;
        Y[i][n + j] = S[i][j] * tau;
        Y[n + i][n + j] = d.A[j][i] * tau;
      }
    exponential(2 * n, Y, E);
    double P[kMostComponents][kMostComponents];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double x = 0.0;
        for (int q = 0; q < n; ++q) x = x + E[n + q][n + i] * E[q][n + j];
        P[i][j] = x;
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) tr.Q[i][j] = 0.5 * (P[i][j] + P[j][i]);
  }

  factor_noise(tr);
  return tr;
}

namespace {

// The first COLUMNS columns (at most N) of the factor of the N × N matrix Q (row by row, rows
// STRIDE apart) as factor_noise makes it, into L (zero elsewhere); its rank among them.
template <int N>
[[gnu::always_inline]] inline int factor_columns(const double* Q, int stride, int columns,
                                                 double (&L)[kMostComponents][kMostComponents]) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) L[i][j] = 0.0;
  double W[N][N];
  bool taken[N] = {};
  double largest = 0.0;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) W[i][j] = Q[i * stride + j];
    if (W[i][i] > largest) largest = W[i][i];
  }
  const double floor = kRankTolerance * N * largest;
  int rank = 0;
  for (int c = 0; c < N && c < columns; ++c) {
    int p = -1;
    for (int i = 0; i < N; ++i)
      if (!taken[i] && (p < 0 || W[i][i] > W[p][p])) p = i;
    if (!(W[p][p] > floor)) break;
    const double root = std::sqrt(W[p][p]);
    taken[p] = true;
    L[p][c] = root;
    for (int i = 0; i < N; ++i)
      if (!taken[i]) L[i][c] = W[i][p] / root;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        if (!taken[i] && !taken[j]) W[i][j] = W[i][j] - L[i][c] * L[j][c];
    rank = c + 1;
  }
  return rank;
}

// A routine for each number of components N, from 1: FORM<N>.
template <template <int> class Form>
constexpr auto forms_by_components() {
  return []<int... N>(std::integer_sequence<int, N...>) {
    return std::array{&Form<N + 1>::run...};
  }(std::make_integer_sequence<int, kMostComponents>{});
}

template <int N>
struct Factor {
  static int run(const double* Q, int stride, int columns, double (&L)[kMostComponents][kMostComponents]) {
    return factor_columns<N>(Q, stride, columns, L);
  }
};

}  // namespace

// L: pivoted Cholesky of Q, rows in the components' order.
void factor_noise(Transition& tr) {
  static constexpr auto factor = forms_by_components<Factor>();
  tr.rank = factor[static_cast<std::size_t>(tr.n - 1)](&tr.Q[0][0], kMostComponents, tr.n, tr.L);
}

void transition_mean(const Transition& tr, const double* y, const double* f, double* out) {
  double mean[kMostComponents];
  for (int i = 0; i < tr.n; ++i) {
    double x = 0.0;
    for (int j = 0; j < tr.n; ++j) x = x + tr.Phi[i][j] * y[j];
    for (int s = 0; s < tr.states; ++s) x = x + tr.M[i][s] * f[s];
    mean[i] = x;
  }
  for (int i = 0; i < tr.n; ++i) out[i] = mean[i];
}

namespace {

// The vectors of each processor form; Horner's rule keeps 8 of them in registers (of 16), or 4 V8.
typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

// P = Σ_j C_j·x^j for the polynomials of POLY, of DEGREE, by Horner's rule, x = X for the first
// set and X2 for the second, a group of vectors at a time: the group's chains of products and sums
// side by side, each element's operations those of Horner's rule in turn. P holds POLY.stride
// elements; FIRST_ONLY leaves out the second set.
template <class Vector>
[[gnu::always_inline]] inline void horner(const PackedPolynomials& poly, int degree, double x, double x2, double* p,
                                          bool first_only = false) {
  constexpr int kLanes = sizeof(Vector) / sizeof(double), kVectors = kLanes == 8 ? 4 : 8, kGroup = kVectors * kLanes;
  const int stride = poly.stride, width = first_only ? (poly.second + 7) / 8 * 8 : stride;
  const double* c = poly.c.data();
  for (int e = 0; e < width; e += kGroup) {
    const int used = (std::min(width - e, kGroup) + kLanes - 1) / kLanes;
    Vector v[kVectors], xs[kVectors];
    for (int q = 0; q < kVectors && q < used; ++q) {
      std::memcpy(&v[q], c + static_cast<std::size_t>(degree) * stride + e + q * kLanes, sizeof(Vector));
      const double at = e + q * kLanes < poly.second ? x : x2;
      for (int l = 0; l < kLanes; ++l) xs[q][l] = at;
    }
    for (int j = degree - 1; j >= 0; --j) {
      const double* cj = c + static_cast<std::size_t>(j) * stride + e;
      for (int q = 0; q < kVectors && q < used; ++q) {
        Vector w;
        std::memcpy(&w, cj + q * kLanes, sizeof w);
        v[q] = w + xs[q] * v[q];
      }
    }
    for (int q = 0; q < kVectors && q < used; ++q) std::memcpy(p + e + q * kLanes, &v[q], sizeof(Vector));
  }
}

// The most elements of a transition's parts, Q, Φ and M, with the forcing states' block, each set in
// whole blocks.
constexpr int kMostParts = 2 * kMostComponents * kMostComponents + kMostComponents * kMostForcingStates +
                           kMostForcingStates * kMostForcingStates + 8;

}  // namespace

void PackedPolynomials::pack(const std::vector<double>& first, int degree, int width, int whole,
                             const std::vector<double>& second_set, int second_width) {
  place.clear();
  for (int e = 0; e < width; ++e) {
    bool kept = e < whole;
    for (int j = 0; j <= degree && !kept; ++j) kept = first[static_cast<std::size_t>(j) * width + e] != 0.0;
    if (kept) place.push_back(e);
  }
  // Packing that saves at most one block saves no time: Horner's chains run side by side, and
  // the elements then need no scattering to their places.
  if ((width + 7) / 8 - (static_cast<int>(place.size()) + 7) / 8 <= 1) {
    place.clear();
    for (int e = 0; e < width; ++e) place.push_back(e);
  }
  all = static_cast<int>(place.size()) == width;
  second = static_cast<int>(place.size());
  if (second_width > 0) {
    second = (second + 7) / 8 * 8;
    place.resize(static_cast<std::size_t>(second), -1);
    for (int e = 0; e < second_width; ++e) place.push_back(e);
  }
  count = static_cast<int>(place.size());
  if (second_width == 0) second = count;
  stride = (count + 7) / 8 * 8;
  c.assign(static_cast<std::size_t>(degree + 1) * stride, 0.0);
  for (int j = 0; j <= degree; ++j)
    for (int e = 0; e < count; ++e) {
      const int at = place[static_cast<std::size_t>(e)];
      if (at >= 0)
        c[static_cast<std::size_t>(j) * stride + e] =
            e < second ? first[static_cast<std::size_t>(j) * width + at] : second_set[static_cast<std::size_t>(j) * second_width + at];
    }
}

TransitionSeries::TransitionSeries(const LinearModel& m, int k, double longest, int rows) : longest_(longest) {
  check_structure_and_time("transition series", m, k, longest);
  const Dynamics& d = m.of(k);
  const int n = m.n;
  const ForcingStates fs = forcing_states(d, n);
  n_ = n, states_ = fs.count;
  const int N = n + fs.count;
  Square X;
  generator(d, fs, n, 1.0, X);
  // α from the column sums of A and of F.
  double norm = 0.0;
  for (int j = 0; j < N; ++j) {
    double column = 0.0;
    for (int i = j < n ? 0 : n; i < (j < n ? n : N); ++i) column = column + magnitude(X[i][j]);
    if (column > norm) norm = column;
  }
  const double alpha = norm * longest;
  if (!(alpha <= kSeriesReach)) return;
  // The least D with (2α)^D/D!·e^{2α} <= 2^-60; e^{2α} <= e^{2·kSeriesReach} < 3.
  int degree = 1;
  for (double bound = 3.0 * 2.0 * alpha; bound > 0x1p-60; bound = bound * (2.0 * alpha) / (degree + 1), ++degree) {
  }
  degree_ = degree;
  const int width = 2 * n * n + n * states_, forcing_width = states_ * states_;
  std::vector<double> coefficients(static_cast<std::size_t>(degree + 1) * width, 0.0);
  std::vector<double> forcing_coefficients(static_cast<std::size_t>(degree + 1) * forcing_width, 0.0);
  double S[kMostComponents][kMostComponents];
  noise_intensity(d, n, m.r, S);
  // P = X^j/j!, W as above.
  Square P, next;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) P[i][j] = i == j ? 1.0 : 0.0;
  double W[kMostComponents][kMostComponents], AW[kMostComponents][kMostComponents];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) W[i][j] = S[i][j];
  for (int j = 0; j <= degree; ++j) {
    double* c = &coefficients[static_cast<std::size_t>(j) * width];
    if (j > 0) {
      multiply(N, X, P, next);
      for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b) P[a][b] = next[a][b] / j;
    }
    for (int a = 0; a < std::min(n, rows); ++a) {
      for (int b = 0; b < n; ++b) c[n * n + a * n + b] = P[a][b];
      for (int s = 0; s < states_; ++s) c[2 * n * n + a * states_ + s] = P[a][n + s];
    }
    for (int a = 0; a < states_; ++a)
      for (int b = 0; b < states_; ++b)
        forcing_coefficients[static_cast<std::size_t>(j) * forcing_width + a * states_ + b] = P[n + a][n + b];
    if (j == 0) continue;
    // Q_j = W_{j−1}/j, then W_j.
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) c[a * n + b] = W[a][b] / j;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double x = 0.0;
        for (int q = 0; q < n; ++q) x = x + d.A[a][q] * W[q][b];
        AW[a][b] = x;
      }
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) W[a][b] = (AW[a][b] + AW[b][a]) / j;
  }
  parts_.pack(coefficients, degree, width, n * n, forcing_coefficients, forcing_width);
  forcing_.pack(forcing_coefficients, degree, forcing_width, forcing_width);
}

Transition TransitionSeries::at(double tau) const {
  if (!holds()) throw std::invalid_argument("transition series: not within its reach");
  Transition tr;
  const int n = n_, S = states_;
  tr.n = n;
  tr.states = S;
  alignas(64) double p[kMostParts];
  horner<V2>(parts_, degree_, tau, 0.0, p, true);
  for (int e = 0; e < parts_.second; ++e) {
    const int at = parts_.place[static_cast<std::size_t>(e)];
    if (at < 0) continue;
    if (at < n * n) tr.Q[at / n][at % n] = p[e];
    else if (at < 2 * n * n) tr.Phi[(at - n * n) / n][(at - n * n) % n] = p[e];
    else tr.M[(at - 2 * n * n) / S][(at - 2 * n * n) % S] = p[e];
  }
  factor_noise(tr);
  return tr;
}

namespace {

// TransitionSeries::advance for N components, from its parts PARTS of DEGREE and S forcing states,
// on the vectors VECTOR: the forcing states F, or AFTER those Δ after them.
template <int N, class Vector>
[[gnu::always_inline]] inline void advance_as(const PackedPolynomials& parts, int degree, int S, double tau, bool after,
                                              double delta, const double* f, const double* z, int columns,
                                              double* y) {
  alignas(64) double p[kMostParts];
  horner<Vector>(parts, degree, tau, delta, p);
  // Q whole at the start; Φ and M row by row, as at() would place them.
  const double* Phi = p + N * N;
  double own[N * N + N * kMostForcingStates];
  if (!parts.all) {
    for (int e = 0; e < N * N + N * S; ++e) own[e] = 0.0;
    for (int e = N * N; e < parts.second; ++e)
      if (const int at = parts.place[static_cast<std::size_t>(e)]; at >= 0) own[at - N * N] = p[e];
    Phi = own;
  }
  const double* M = Phi + N * N;
  double later[kMostForcingStates];
  if (after) {
    // As forcing_after: the block's elements all kept, row by row.
    const double* e = p + parts.second;
    for (int a = 0; a < S; ++a) {
      double x = 0.0;
      for (int b = 0; b < S; ++b) x = x + e[a * S + b] * f[b];
      later[a] = x;
    }
    f = later;
  }
  double L[kMostComponents][kMostComponents];
  const int rank = factor_columns<N>(p, N, columns, L);
  double mean[N];
  for (int i = 0; i < N; ++i) {
    double x = 0.0;
    for (int j = 0; j < N; ++j) x = x + Phi[i * N + j] * y[j];
    for (int s = 0; s < S; ++s) x = x + M[i * S + s] * f[s];
    mean[i] = x;
  }
  for (int i = 0; i < N; ++i) {
    double x = mean[i];
    for (int j = 0; j < rank; ++j) x = x + L[i][j] * z[j];
    y[i] = x;
  }
}

using AdvanceForm = void (*)(const PackedPolynomials&, int, int, double, bool, double, const double*, const double*, int,
                             double*);

template <int N>
struct Advance {
  static RSMC_AVX512 void avx512(const PackedPolynomials& parts, int degree, int S, double tau, bool after,
                                 double delta, const double* f, const double* z, int columns, double* y) {
    advance_as<N, V8>(parts, degree, S, tau, after, delta, f, z, columns, y);
  }
  static RSMC_AVX2 void avx2(const PackedPolynomials& parts, int degree, int S, double tau, bool after, double delta,
                             const double* f, const double* z, int columns, double* y) {
    advance_as<N, V4>(parts, degree, S, tau, after, delta, f, z, columns, y);
  }
  static void plain(const PackedPolynomials& parts, int degree, int S, double tau, bool after, double delta,
                    const double* f, const double* z, int columns, double* y) {
    advance_as<N, V2>(parts, degree, S, tau, after, delta, f, z, columns, y);
  }
};

// The forms of advance_as for every number of components, those that suit the processor.
std::array<AdvanceForm, kMostComponents> advance_forms() {
  return []<int... N>(std::integer_sequence<int, N...>) {
    return widest_form(std::array<AdvanceForm, kMostComponents>{&Advance<N + 1>::avx512...},
                       std::array<AdvanceForm, kMostComponents>{&Advance<N + 1>::avx2...},
                       std::array<AdvanceForm, kMostComponents>{&Advance<N + 1>::plain...});
  }(std::make_integer_sequence<int, kMostComponents>{});
}

// TransitionSeries::forcing_after from the forcing states' polynomials FORCING of DEGREE, S states.
template <class Vector>
[[gnu::always_inline]] inline void forcing_after_as(const PackedPolynomials& forcing, int degree, int S, double delta,
                                                    const double* f0, double* f) {
  alignas(64) double p[kMostForcingStates * kMostForcingStates];
  horner<Vector>(forcing, degree, delta, delta, p);
  double e[kMostForcingStates * kMostForcingStates];
  for (int q = 0; q < S * S; ++q) e[q] = 0.0;
  for (int q = 0; q < forcing.count; ++q) e[forcing.place[static_cast<std::size_t>(q)]] = p[q];
  for (int a = 0; a < S; ++a) {
    double x = 0.0;
    for (int b = 0; b < S; ++b) x = x + e[a * S + b] * f0[b];
    f[a] = x;
  }
}

using ForcingForm = void (*)(const PackedPolynomials&, int, int, double, const double*, double*);
RSMC_AVX512 void forcing_after_avx512(const PackedPolynomials& forcing, int degree, int S, double delta,
                                      const double* f0, double* f) {
  forcing_after_as<V8>(forcing, degree, S, delta, f0, f);
}
RSMC_AVX2 void forcing_after_avx2(const PackedPolynomials& forcing, int degree, int S, double delta, const double* f0,
                                  double* f) {
  forcing_after_as<V4>(forcing, degree, S, delta, f0, f);
}
void forcing_after_plain(const PackedPolynomials& forcing, int degree, int S, double delta, const double* f0,
                         double* f) {
  forcing_after_as<V2>(forcing, degree, S, delta, f0, f);
}

}  // namespace

namespace {

const std::array<AdvanceForm, kMostComponents>& advance_form() {
  static const std::array<AdvanceForm, kMostComponents> forms = advance_forms();
  return forms;
}

}  // namespace

void TransitionSeries::advance(double tau, const double* f, const double* z, int columns, double* y) const {
  if (!holds()) throw std::invalid_argument("transition series: not within its reach");
  advance_form()[static_cast<std::size_t>(n_ - 1)](parts_, degree_, states_, tau, false, 0.0, f, z, columns, y);
}

void TransitionSeries::advance_after(double tau, double delta, const double* f0, const double* z, int columns,
                                     double* y) const {
  if (!holds()) throw std::invalid_argument("transition series: not within its reach");
  advance_form()[static_cast<std::size_t>(n_ - 1)](parts_, degree_, states_, tau, true, delta, f0, z, columns, y);
}

void TransitionSeries::forcing_after(double delta, const double* f0, double* f) const {
  if (!holds()) throw std::invalid_argument("transition series: not within its reach");
  static const ForcingForm form = widest_form(&forcing_after_avx512, &forcing_after_avx2, &forcing_after_plain);
  form(forcing_, degree_, states_, delta, f0, f);
}

}  // namespace rsmc
