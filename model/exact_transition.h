#pragma once

#include <vector>

#include "model/linear_model.h"

namespace rsmc {

// The exact transition of a linear model over a time τ within one structure. Between switches
//   Y(t+τ) = Φ(τ)·Y(t) + b(t, τ) + ξ,   ξ ~ N(0, Q(τ)),
// with Φ(τ) = e^{Aτ}, b(t, τ) = ∫₀^τ e^{A(τ−s)} a(t+s) ds and Q(τ) = ∫₀^τ e^{As} G Gᵀ e^{Aᵀs} ds.
//
// The forcing is carried as a linear system of its own: the states f(t) of the structure's terms
// (a pair cos ωt, sin ωt for each distinct ω of its cos and sin terms, exp(−d·t) for each distinct
// d, 1 if any term is constant) obey f' = F·f, and a(t) = C·f(t). Then b(t, τ) = M(τ)·f(t), with
// M(τ) the upper-right block of exp([[A, C], [0, F]]·τ), whose upper-left block is Φ(τ). Q is the
// product F₂₂ᵀ·F₁₂ of the blocks of exp([[−A, G Gᵀ], [0, Aᵀ]]·τ), made symmetric.
//
// Everything is plain double arithmetic in a fixed order, without libm: the same bits on every
// machine. Measured against Taylor series summed at 320 bits, for τ from 1e-8 to 1 and ‖A‖ up to
// a few, Φ and Q are within 6e-16 of their norms (each block of the block-triangular exponentials
// keeps its rounding errors to its own size, so Q is so even where it is tiny beside A), and M·f
// within 6e-16 of Σ|M||f|: of ‖b‖ only where the terms of a(t) do not cancel (5e-15 for the
// system's model at t = 0.37, where they cancel 25-fold).

inline constexpr int kMostForcingStates = 2 * kMostTerms;
// The largest matrix exponentiated: A with its forcing states, or the 2n × 2n block for Q.
inline constexpr int kMostExponential = kMostComponents + kMostForcingStates;

// The forcing states of one structure, in the order of its terms' first appearance.
struct ForcingStates {
  enum class Kind { one, cos, sin, exp };
  int count = 0;
  Kind kind[kMostForcingStates] = {};
  double rate[kMostForcingStates] = {};
  // C: column s the coefficients of state s, factor·Σ c over the terms it stands for.
  double C[kMostComponents][kMostForcingStates] = {};
};
ForcingStates forcing_states(const Dynamics& d, int n);

// The factor L of Q (L·Lᵀ = Q, L n × rank) comes from a Cholesky factorisation with the largest
// remaining diagonal as pivot, stopped when that pivot falls to kRankTolerance·n times the largest
// diagonal element of Q or below: what lies below that is of the order of Q's rounding. Then
// |L·Lᵀ − Q| <= kRankTolerance·n·max Qᵢᵢ elementwise, and rank is Q's numerical rank, which may
// change with τ: an undamped oscillator with noise on its velocity has eigenvalues of Q in the
// ratio τ²/12, so the system's model has rank 2 from τ = 1e-6 up and rank 1 below.
inline constexpr double kRankTolerance = 64.0 * 2.220446049250313e-16;

struct Transition {  // over one τ in one structure
  int n = 0;
  int states = 0;  // forcing states
  int rank = 0;    // columns of L
  double Phi[kMostComponents][kMostComponents] = {};
  double M[kMostComponents][kMostForcingStates] = {};  // n × states
  double Q[kMostComponents][kMostComponents] = {};
  double L[kMostComponents][kMostComponents] = {};  // n × rank
};

// The transition of structure k (from 1) of M over TAU: any finite τ >= 0; τ = 0 gives Φ = I and
// M = 0, Q = 0, rank 0 exactly. Throws std::invalid_argument for another τ or k.
Transition exact_transition(const LinearModel& m, int k, double tau);

// TR.L and TR.rank from TR.Q, as above.
void factor_noise(Transition& tr);

// Polynomials of one degree, evaluated element by element by Horner's rule, side by side in blocks
// of eight: of a set of elements, the first `whole` all, the others only where a coefficient is not
// 0 (the rest are 0 at every x, as Horner's rule gives them) unless that leaves out at most one
// block; after them, from `second` (a whole block), a set of another x, all of its elements.
struct PackedPolynomials {
  int count = 0;   // the places used, the second set's included
  int stride = 0;  // count rounded up to whole blocks
  int second = 0;  // where the second set starts, or count without one
  bool all = false;        // whether the first set's elements are all kept, in their order
  std::vector<double> c;   // degree by degree from 0, stride each, the padding 0
  std::vector<int> place;  // each kept element's place in its set, −1 for padding
  // Packs the WIDTH elements of degree 0 .. DEGREE at FIRST + j·WIDTH, the first WHOLE of them
  // whole, and then, when SECOND_WIDTH > 0, the SECOND_WIDTH at SECOND + j·SECOND_WIDTH.
  void pack(const std::vector<double>& first, int degree, int width, int whole,
            const std::vector<double>& second_set = {}, int second_width = 0);
};

// The transitions of one structure over any τ up to a longest one, from the Taylor series in τ of
// Φ, M and Q, whose coefficients are made once: Φ_j = A^j/j! and M_j the upper-right block of
// [[A, C], [0, F]]^j/j!, Q_{j+1} = W_j/(j+1) with W_0 = G·Gᵀ and W_j = (A·W_{j−1} + W_{j−1}·Aᵀ)/j.
// A transition then costs one Horner polynomial per element and the factor, some twenty times
// less than the exponentials. The series is used only where it converges fast: with
// α = τ·max(‖A‖₁, ‖F‖₁) at most kSeriesReach, its degree the least D with (2α)^D/D!·e^{2α} <= 2^-60
// (13 at α = 0.1, 8 at α = 0.01), which bounds each truncated tail against its matrix's norm;
// the terms then fall at least twofold at every degree, so that Horner's rule keeps the
// rounding errors to a few units of the norms. Measured against the same 320-bit Taylor series
// as above, for τ from 1e-8 to the longest: within 1e-15 of the norms of Φ and Q, and of Σ|M||f|.
inline constexpr double kSeriesReach = 0.5;
class TransitionSeries {
 public:
  // ROWS: the components whose rows of Φ and M are kept, 0 .. rows - 1; the others' are 0, their
  // components of advance's Y then meaningless, for a run that needs only the first ROWS.
  TransitionSeries(const LinearModel& m, int k, double longest, int rows = kMostComponents);
  // Whether the series holds over [0, longest]: α <= kSeriesReach.
  bool holds() const { return degree_ > 0; }
  double longest() const { return longest_; }
  // The transition over TAU, 0 <= τ <= longest (τ = 0: Φ = I, M = 0, Q = 0, rank 0 exactly).
  Transition at(double tau) const;
  // Y := Φ·Y + M·F + L·Z of the transition over TAU, 0 <= τ <= longest, with L's first COLUMNS
  // columns (those it has of them): the same bits as at(τ), transition_mean and the columns times
  // Z added in order, without the rest of the transition. For the split steps of a run.
  void advance(double tau, const double* f, const double* z, int columns, double* y) const;
  // The same with the forcing states Δ after F0, as forcing_after(Δ, F0, ·) gives them.
  void advance_after(double tau, double delta, const double* f0, const double* z, int columns, double* y) const;
  // The forcing states F at t + Δ from those at t, F0: e^{FΔ}·f(t) by the same series, for
  // |Δ| <= longest, in plain arithmetic; within 1e-15 of the states' largest magnitude.
  void forcing_after(double delta, const double* f0, double* f) const;

 private:
  int n_ = 0, states_ = 0, degree_ = 0;
  double longest_ = 0.0;
  // Q_j (n × n) whole, Φ_j (n × n) and M_j (n × states), row by row: Q first, which the factor
  // needs first; then the forcing states' own block of [[A, C], [0, F]]^j/j! (states × states),
  // for advance_after.
  PackedPolynomials parts_;
  // The forcing states' own block of [[A, C], [0, F]]^j/j! (states × states).
  PackedPolynomials forcing_;
};

// The forcing states f(t) of structure k at T (forcing_states(...).count of them), from the
// program's own cos, sin and exp (elementary/scalar.h) as LinearModel::forcing takes them.
void forcing_state(const LinearModel& m, int k, double t, double* f);
// The same from the structure's forcing states FS.
void forcing_state(const ForcingStates& fs, double t, double* f);

// OUT = Φ·Y + M·F, the transition's mean; OUT may be Y.
void transition_mean(const Transition& tr, const double* y, const double* f, double* out);

// E = exp(X) for the N × N matrix X (N <= kMostExponential), both row by row: scaling and squaring
// with the Padé approximant of degree 3, 5, 7, 9 or 13 whose backward error in exact arithmetic is
// at most the unit roundoff 2⁻⁵³ of ‖X‖₁ (the degrees and bounds θ of Higham, 2005). X must be
// finite.
void matrix_exponential(int N, const double* X, double* E);

}  // namespace rsmc
