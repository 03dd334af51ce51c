#pragma once

#include "elementary/log_sin.h"
#include "random/rnd128.h"

namespace rsmc {

// The angle factor of the Box-Muller transform: this constant, not 2π to full precision.
inline constexpr double kAngle = 6.283185;

// The sine variate of the Box-Muller pair (u1, u2): u1 feeds the logarithm, u2 the angle;
// sqrt(-2·ln u1)·sin(kAngle·u2) with the noise's own logarithm and sine (elementary/log_sin.h).
inline double sine_variate(double u1, double u2) { return box_muller_sine(u1, u2, kAngle); }

// The sine variates of the N pairs (u1, u2) in U (u1 first) into PSI: each the same as
// sine_variate(u1, u2), several taken side by side.
void sine_variates(const double* U, double* psi, int N);

// The sine variates of the next N pairs of the stream X into PSI, X left after the 2N uniforms.
void draw_sine_variates(u128& X, double* psi, int N);

// The same, and in the same pass the sine variates of four pairs EXTRA drawn before (u1 first)
// into EXTRA_PSI: they take the lanes beside the last of the N that would otherwise hold harmless
// pairs (all of them when N leaves four pairs over a multiple of eight, as 100 does).
void draw_sine_variates(u128& X, double* psi, int N, const double (&extra)[8], double (&extra_psi)[4]);

// Fills W(1..N) with standard normal variates by the Box-Muller transform. For each pair it
// draws u1 then u2 and writes the sine variate sqrt(-2 ln u1)·sin(6.283185 u2), then the cosine
// variate (the noise's own logarithm, sine and cosine); an odd N ends with one more pair whose cosine is dropped. Draws 2·ceil(N/2) uniforms.
void NOISE(double* W, int N, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
           int& N8, int& N9);

}  // namespace rsmc
