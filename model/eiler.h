#pragma once

#include "model/coefficients.h"

namespace rsmc {

// One explicit Euler-Maruyama step of length H >= 0 with the structure L held fixed:
//   Y := (Y + H·F(T,Y,L)) + (sqrt(H)·G(T,Y,L))·psi,   T := T + H,
// with psi fresh standard normal variates. Drift, noise and diffusion are all taken at the start
// of the interval. Draws 2·ceil(M/2) uniforms through NOISE (two for the model's M = 1), also for
// H = 0. N and M must be the model's 4 and 1.
void EILER(int N, int M, double* Y, double& T, double H, int L, int& N0, int& N1, int& N2, int& N3,
           int& N4, int& N5, int& N6, int& N7, int& N8, int& N9);

// Uniforms drawn by one EILER call with M noise inputs.
inline constexpr int eiler_draws(int M) { return 2 * ((M + 1) / 2); }

// Ends the run, as EILER's work arrays would, unless N and M are the model's 4 and 1.
void check_model_extents(int N, int M);

// EILER(4, 1, Y, T, H, L, ...) with DRIFT and DIFF written out: the same operations in the same
// groupings, so the same bits. The caller gives the forcing g = forcing(L, cos T, sin T) and
// SH = sqrt(H), which it may know without computing them, and PSI, the sine variate of the call's
// two uniforms.
inline void eiler_model(double (&Y)[4], double& T, double H, double SH, double g, double PSI) {
  const double F2 = (0.0 - Y[0]) + g;
  const double F4 = (0.0 - Y[2]) + g;
  // Components 1 and 3 receive (SH·0)·PSI too: a zero that can still change the sign of a zero.
  Y[0] = (Y[0] + H * Y[1]) + (SH * 0.0) * PSI;
  Y[1] = (Y[1] + H * F2) + (SH * kNoise2) * PSI;
  Y[2] = (Y[2] + H * Y[3]) + (SH * 0.0) * PSI;
  Y[3] = (Y[3] + H * F4) + (SH * kNoise4) * PSI;
  T = T + H;
}

}  // namespace rsmc
