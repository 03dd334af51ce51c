#pragma once

#include "model/coefficients.h"

namespace rsmc {

// One explicit Euler-Maruyama step of MODEL of length H >= 0 with the structure L held fixed:
//   Y := (Y + H·F(T,Y,L)) + (sqrt(H)·G(T,Y,L))·psi,   T := T + H,
// with psi fresh standard normal variates. Drift, noise and diffusion are all taken at the start
// of the interval. Draws 2·ceil(M/2) uniforms through NOISE (two for the model's M = 1), also for
// H = 0. N and M must be the model's 4 and 1.
void EILER(const Model& model, int N, int M, double* Y, double& T, double H, int L, int& N0, int& N1, int& N2, int& N3,
           int& N4, int& N5, int& N6, int& N7, int& N8, int& N9);

// Uniforms drawn by one EILER call with M noise inputs.
inline constexpr int eiler_draws(int M) { return 2 * ((M + 1) / 2); }

// Ends the run, as EILER's work arrays would, unless N and M are the model's 4 and 1.
void check_model_extents(int N, int M);

}  // namespace rsmc
