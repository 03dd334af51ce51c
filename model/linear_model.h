#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "model/coefficients.h"

namespace rsmc {

// A linear system with random structure, stated in full by a model file: n state components,
// K structures and r independent standard Wiener processes. In structure k,
//   dY = (A_k·Y + a_k(t)) dt + G_k dW,
// a_k(t) = factor_k · Σ c·φ(t) over the structure's forcing terms, and the structure switches
// k -> j at the intensity λkj(t) = c + a·exp(−d·t). The system's model is one instance of it
// (linear_of), run by the system's own routines (system_form).
inline constexpr int kMostComponents = 8;
inline constexpr int kMostStructures = 8;
inline constexpr int kMostTerms = 8;
inline constexpr int kMostNameBytes = 32;  // with the terminating zero

// The time function φ of a forcing term: 1, cos(ω·t), sin(ω·t) or exp(−d·t), its parameter
// (ω or d) in `rate`.
enum class Shape { one = 0, cos = 1, sin = 2, exp = 3 };

struct ForcingTerm {
  Shape shape = Shape::one;
  double rate = 0.0;
  double c[kMostComponents] = {};

  double phi(double t) const {
    switch (shape) {
      case Shape::cos: return scalar::cos(rate * t);
      case Shape::sin: return scalar::sin(rate * t);
      case Shape::exp: return scalar::exp(0.0 - rate * t);
      case Shape::one: break;
    }
    return 1.0;
  }
};

// The dynamics of one structure: A (n × n, A[i][j] the coefficient of Y_j in dY_i), G (n × r),
// and the forcing, its terms times the factor.
struct Dynamics {
  double A[kMostComponents][kMostComponents] = {};
  double G[kMostComponents][kMostComponents] = {};
  int terms = 0;
  ForcingTerm term[kMostTerms] = {};
  double factor = 1.0;
};

// The intensity c + a·exp(−d·t) of one switch, and the bound V it is thinned against, at least
// the law's largest value on [0, horizon]. A pair without a switch has bound 0.
struct Law {
  double c = 0.0;
  double a = 0.0;
  double d = 0.0;
  double bound = 0.0;

  double at(double t) const { return c + a * scalar::exp(0.0 - d * t); }
  // The law's largest value on [0, horizon]: at 0 when it does not grow, at the horizon otherwise.
  double most(double horizon) const { return d >= 0.0 ? c + a : at(horizon); }
};

struct LinearModel {
  int n = 0;  // components
  int K = 0;  // structures
  int r = 0;  // Wiener processes
  char component_name[kMostComponents][kMostNameBytes] = {};
  char structure_name[kMostStructures][kMostNameBytes] = {};
  Dynamics in[kMostStructures] = {};  // in[k - 1]: structure k
  // The initial law: structure k with probability p0[k - 1], the state Gaussian and independent
  // of the structure, Y_i = m0[i] + sd0[i]·X_i with X standard normals of correlations R0 (unit
  // diagonal; a covariance given whole is split so, a component of variance 0 uncorrelated).
  double p0[kMostStructures] = {};
  double m0[kMostComponents] = {};
  double sd0[kMostComponents] = {};
  double R0[kMostComponents][kMostComponents] = {};
  Law law[kMostStructures][kMostStructures] = {};  // law[k - 1][j - 1]: k -> j

  const Dynamics& of(int k) const { return in[k - 1]; }
  const Law& switch_law(int from, int to) const { return law[from - 1][to - 1]; }
  // The forcing a_k(t), component i from 0.
  double forcing(int k, int i, double t) const {
    const Dynamics& s = of(k);
    double sum = 0.0;
    for (int q = 0; q < s.terms; ++q) sum = sum + s.term[q].c[i] * s.term[q].phi(t);
    return s.factor * sum;
  }
};

// Whether A and B are the same double to the bit: a model's zero keeps its sign.
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// What the densities of a run of a linear model show: the components (from 1) of `components`,
// each in `cells` cells of [lo, hi), at `instants` times (grid points); beside each slot and
// instant, the probability mass below lo and at or above hi.
inline constexpr int kMostDensityInstants = 101;
inline constexpr int kMostDensityCells = 1000;
struct DensityChoice {
  int count = 0;
  int component[kMostComponents] = {};
  double lo = -4.0;
  double hi = 4.0;
  int cells = 100;
  int instants = 0;
  double at[kMostDensityInstants] = {};
};

// Whether a run of M can write the six files, which show Y1 and Y2 in at most three structures.
inline bool six_files_of(const LinearModel& m) { return m.n >= 2 && m.K <= kStructures; }
// Why a run of another model writes only the tables, as its record and standard error say.
inline constexpr const char* kNoSixFiles =
    "the six .dat files show Y1 and Y2 in at most three structures, which this model does not have: only "
    "moments.csv and densities.csv are written";

// The system's model, or a model file in the system's keys, as a linear model: Y1..Y4, structures
// 1..3, one noise.
LinearModel linear_of(const Model& model);

// The system's routines' model for M, when M is of the system's form: four components in two
// undamped oscillators of frequency 1 in every structure, one noise on Y2 and Y4, the forcing
// factor·(a·cos t + b·sin t) on Y2 and Y4 from the model's two terms, one initial structure and
// independent initial components, laws a·exp(−d·t) with d >= 0. Those run with the system's bytes.
// Nothing for every other model.
std::optional<Model> system_form(const LinearModel& m);

// The lower-triangular factor L of the positive semi-definite C (n × n) with C = L·Lᵀ; a column
// whose pivot is zero is zero below it. False when C is not positive semi-definite, to a relative
// tolerance of the order of the rounding.
bool psd_factor(int n, const double (&C)[kMostComponents][kMostComponents],
                double (&L)[kMostComponents][kMostComponents]);

}  // namespace rsmc
