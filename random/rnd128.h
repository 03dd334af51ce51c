#pragma once

#include <cstdint>

#include "random/rnd128_digits.h"

namespace rsmc {

// The multiplier A of the generator in base-2^13 digits, least significant first.
inline constexpr int MULT[10] = {1941, 1821, 3812, 1310, 68, 2906, 2335, 2609, 6859, 1999};

// One step of the multiplicative congruential generator X := A·X mod 2^128. N0..N9 are the
// base-2^13 digits of X, least significant first (N9 holds the top 11 bits), read and replaced.
// Returns the new state as a double in (0, 1]: the digits scaled by 2^(13k-128) and added in order
// of increasing k, each addition rounded. Draws one uniform.
double RND128(int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
              int& N9);

// The same generator on the whole 128-bit state X, for loops that keep it in registers.
__extension__ typedef unsigned __int128 u128;

inline constexpr u128 kMultiplier = [] {
  u128 a = 0;
  for (int k = 9; k >= 0; --k) a = (a << 13) | static_cast<u128>(MULT[k]);
  return a;
}();

// The uniform of state X, the digits converted as integers.
inline double rnd128_value(u128 X) {
  std::uint64_t d[7];
  rnd128_digit_groups(static_cast<std::uint64_t>(X), static_cast<std::uint64_t>(X >> 64), d);
  double u;
  rnd128_digit_sum(d, kDigitWeights, [](std::uint64_t g, double w) { return static_cast<double>(static_cast<std::int64_t>(g)) * w; }, u);
  return u;
}

// One draw: X := A·X mod 2^128 by a native multiply, then its uniform.
inline double rnd128_next(u128& X) {
  X *= kMultiplier;
  return rnd128_value(X);
}

// The uniforms of the next N draws from X into U, X left after them: the values of N calls of
// rnd128_next, made faster by the first of these ways that the processor can run.
void rnd128_draw(u128& X, double* U, int N);

// X after N draws, without their values: X·A^N mod 2^128.
u128 rnd128_skip(u128 X, std::uint64_t N);

// The 128-bit state of digits N0..N9, and back.
u128 state_of_digits(int N0, int N1, int N2, int N3, int N4, int N5, int N6, int N7, int N8, int N9);
void digits_of_state(u128 X, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
                     int& N8, int& N9);

}  // namespace rsmc
