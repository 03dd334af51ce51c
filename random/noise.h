#pragma once

#include <cmath>

#include "random/rnd128.h"

namespace rsmc {

// The angle factor of the Box-Muller transform: this constant, not 2π to full precision.
inline constexpr double kAngle = 6.283185;

// The sine variate of the Box-Muller pair (u1, u2): u1 feeds the logarithm, u2 the angle.
inline double sine_variate(double u1, double u2) {
  return std::sqrt(-2.0 * std::log(u1)) * std::sin(kAngle * u2);
}

// The sine variates of the N pairs (u1, u2) in U (u1 first) into PSI: each the same as
// sine_variate(u1, u2), whatever the order in which they are taken. The pairs are taken in order
// of their angles, so that the branches inside the sine go the same way for neighbours, each
// pair's logarithm just before its sine: the library's sine first reads the floating-point control
// word, which waits for the arithmetic before it, and the logarithm fills some of that wait.
void sine_variates(const double* U, double* psi, int N);

// The sine variates of the next N pairs of the stream X into PSI, X left after the 2N uniforms.
void draw_sine_variates(u128& X, double* psi, int N);

// Fills W(1..N) with standard normal variates by the Box-Muller transform. For each pair it
// draws u1 then u2 and writes the sine variate sqrt(-2 ln u1)·sin(6.283185 u2), then the cosine
// variate; an odd N ends with one more pair whose cosine is dropped. Draws 2·ceil(N/2) uniforms.
void NOISE(double* W, int N, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
           int& N8, int& N9);

}  // namespace rsmc
