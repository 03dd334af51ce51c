#include "run/segments.h"

namespace rsmc {

u128 segment_start(std::uint32_t K, std::uint64_t S) {
  u128 step = kMultiplier;  // A^(2^64), by squaring 64 times
  for (int i = 0; i < 64; ++i) step *= step;
  u128 X = 1;
  for (std::uint64_t n = (std::uint64_t{K} << 32) + S; n != 0; n >>= 1) {
    if (n & 1) X *= step;
    step *= step;
  }
  return X;
}

}  // namespace rsmc
