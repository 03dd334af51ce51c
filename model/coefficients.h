#pragma once

namespace rsmc {

// The forcing (2 - L)·(1.08169 cos T - 2.50465 sin T) of structure L, from c = cos T, s = sin T.
inline double forcing(int L, double c, double s) { return (2.0 - L) * (1.08169 * c - 2.50465 * s); }

// The noise intensities on components 2 and 4 (components 1 and 3 receive none).
inline constexpr double kNoise2 = 0.1;
inline constexpr double kNoise4 = 0.01;

// The drift F(T,Y,L) of the model, for N = 4 components: two oscillators of the same form, each
// forced by (2 - L)·(1.08169 cos T - 2.50465 sin T), present in structure 1, absent in 2, reversed
// in 3. Reads Y(1..4), writes F(1..4). Draws nothing.
void DRIFT(int N, double T, const double* Y, double* F, int L);

// The diffusion matrix G (N x M = 4 x 1) of the model: one noise input, intensity 0.1 on
// component 2 and 0.01 on component 4, whatever the time, state and structure. Writes W1(1..4,1).
void DIFF(int N, int M, double T, const double* Y, double* W1, int L);

}  // namespace rsmc
