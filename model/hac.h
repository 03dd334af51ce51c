#pragma once

#include "model/coefficients.h"
#include "random/rnd128.h"

namespace rsmc {

// HAC draws 8 uniforms for a trajectory's state.
inline constexpr int kHacDraws = 8;

// The start of a trajectory of MODEL: L := the model's initial structure (before any draw), then
// for k = 1..4 in order a sine Box-Muller variate from its own pair (u1 then u2), times the
// model's initial standard deviation of component k, plus its initial mean.
// Writes Y(1..4); N is the extent of Y. Always draws 8 uniforms.
void HAC(const Model& model, double* Y, int N, int& L, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6,
         int& N7, int& N8, int& N9);

// HAC on the generator's whole 128-bit state X, for a caller that keeps it so.
void hac(const Model& model, double* Y, int N, int& L, u128& X);

// HAC's choice of the structure, made before its draws.
inline void hac_structure(const Model& model, int& L) { L = model.initial_structure; }

// HAC in two parts, for a caller that takes the pairs' variates itself (together with other
// pairs'): its draws, L and the eight uniforms U; then its state from the sine variates PSI[0..3]
// of the four pairs.
void hac_draws(const Model& model, int& L, u128& X, double (&U)[kHacDraws]);
void hac_state(const Model& model, const double* psi, double* Y, int N);

}  // namespace rsmc
