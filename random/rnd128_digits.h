#pragma once

#include <bit>
#include <cstdint>

namespace rsmc {

// How a generator state becomes its uniform: the one conversion that a single step and every batch
// of them share, so that all give the same doubles.

// One base-2^13 digit of the state.
inline constexpr std::uint64_t kDigitMask = 0x1FFF;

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
  d[0] = lo & ((std::uint64_t{1} << 52) - 1);
  d[1] = ((lo >> 52) | (hi << 12)) & kDigitMask;
  d[2] = (hi >> 1) & kDigitMask;
  d[3] = (hi >> 14) & kDigitMask;
  d[4] = (hi >> 27) & kDigitMask;
  d[5] = (hi >> 40) & kDigitMask;
  d[6] = hi >> 53;
}

// d·p exactly, for d below 2^52 and p a power of two, by exponent arithmetic, which vector
// instructions can do: the double 2^52·p + d·p has d as its low mantissa bits.
inline double rnd128_scaled(std::uint64_t d, double p) {
  return std::bit_cast<double>(d | std::bit_cast<std::uint64_t>(0x1p52 * p)) - 0x1p52 * p;
}

}  // namespace rsmc
