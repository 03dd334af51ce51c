#pragma once

#include <bit>
#include <cstdint>

#include "base/instruction_sets.h"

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

// The uniform of a state from its digits in seven groups, lowest first: digits 0 to 3 together (the
// low 52 bits, so their partial sums are exact: one conversion gives the same double as the first
// three additions), then digits 4 to 9 one by one. The groups, each times its weight, are added
// in that order, each addition rounded. SCALED(d, w) gives d·w exactly, w a power of two; every
// way of doing so gives the same sum. A group's digits may sit shifted up in a wider word, whose
// weight is then that word's: the product is the same. The groups may be vectors, whose lanes are
// summed each as a double would be (passed by reference: a vector's calling convention depends on
// the instruction set).
template <class Digits, class Scaled, class Sum>
[[gnu::always_inline]] inline void rnd128_digit_sum(const Digits (&d)[7], const double (&weight)[7], Scaled scaled,
                                                    Sum& u) {
  u = scaled(d[0], weight[0]);
  for (int k = 1; k < 7; ++k) u = u + scaled(d[k], weight[k]);
}

// The weights of the groups of rnd128_digit_groups, whose digits are shifted down to bit 0.
inline constexpr double kDigitWeights[7] = {0x1p-128, 0x1p-76, 0x1p-63, 0x1p-50, 0x1p-37, 0x1p-24, 0x1p-11};

// The seven digit groups of the state with 64-bit halves LO and HI.
inline void rnd128_digit_groups(std::uint64_t lo, std::uint64_t hi, std::uint64_t (&d)[7]) {
  constexpr std::uint64_t kMask13 = 0x1FFF;
  d[0] = lo & ((std::uint64_t{1} << 52) - 1);
  d[1] = ((lo >> 52) | (hi << 12)) & kMask13;
  d[2] = (hi >> 1) & kMask13;
  d[3] = (hi >> 14) & kMask13;
  d[4] = (hi >> 27) & kMask13;
  d[5] = (hi >> 40) & kMask13;
  d[6] = hi >> 53;
}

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

// Four chains, each stepped by A^4, make four draws side by side, so that no multiply waits for
// the one before; the digits are turned into doubles by exponent arithmetic (below), which vector
// instructions can do, and added in the same order.
void rnd128_draw_four_chains(u128& X, double* U, int N);

// d·p exactly, for d below 2^52 and p a power of two, by exponent arithmetic, which vector
// instructions can do: the double 2^52·p + d·p has d as its low mantissa bits.
inline double rnd128_scaled(std::uint64_t d, double p) {
  return std::bit_cast<double>(d | std::bit_cast<std::uint64_t>(0x1p52 * p)) - 0x1p52 * p;
}

#ifdef RSMC_IFMA
// With AVX-512 IFMA: 32 chains, each stepped by A^32, eight to a register, the state in three
// 52-bit limbs that the 52-bit multiply-adds take as they are; the limbs split into the digits
// without a carry between them (52 bits are four digits).
bool rnd128_has_ifma();
void rnd128_draw_ifma(u128& X, double* U, int N);
#endif

// X after N draws, without their values: X·A^N mod 2^128.
u128 rnd128_skip(u128 X, std::uint64_t N);

// The 128-bit state of digits N0..N9, and back.
u128 state_of_digits(int N0, int N1, int N2, int N3, int N4, int N5, int N6, int N7, int N8, int N9);
void digits_of_state(u128 X, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
                     int& N8, int& N9);

}  // namespace rsmc
