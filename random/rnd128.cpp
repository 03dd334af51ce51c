#include "random/rnd128.h"

namespace rsmc {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr u128 multiplier() {
  u128 a = 0;
  for (int k = 9; k >= 0; --k) a = (a << 13) | static_cast<u128>(MULT[k]);
  return a;
}

constexpr u128 A = multiplier();
constexpr int kMask13 = 0x1FFF;

}  // namespace

double RND128(int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
              int& N9) {
  u128 x = static_cast<u128>(N9);
  x = (x << 13) | static_cast<u128>(N8);
  x = (x << 13) | static_cast<u128>(N7);
  x = (x << 13) | static_cast<u128>(N6);
  x = (x << 13) | static_cast<u128>(N5);
  x = (x << 13) | static_cast<u128>(N4);
  x = (x << 13) | static_cast<u128>(N3);
  x = (x << 13) | static_cast<u128>(N2);
  x = (x << 13) | static_cast<u128>(N1);
  x = (x << 13) | static_cast<u128>(N0);

  // One native 128-bit multiply: the same digits as the column sums of the digit products with
  // their carries propagated, the carry out of 2^128 dropped.
  x *= A;

  N0 = static_cast<int>(x) & kMask13;
  N1 = static_cast<int>(x >> 13) & kMask13;
  N2 = static_cast<int>(x >> 26) & kMask13;
  N3 = static_cast<int>(x >> 39) & kMask13;
  N4 = static_cast<int>(x >> 52) & kMask13;
  N5 = static_cast<int>(x >> 65) & kMask13;
  N6 = static_cast<int>(x >> 78) & kMask13;
  N7 = static_cast<int>(x >> 91) & kMask13;
  N8 = static_cast<int>(x >> 104) & kMask13;
  N9 = static_cast<int>(x >> 117);

  // Each term is exact; the order of the additions decides the last bit (about one value in a
  // thousand differs from the correctly rounded X/2^128).
  return ((((((((N0 * 0x1p-128 + N1 * 0x1p-115) + N2 * 0x1p-102) + N3 * 0x1p-89) + N4 * 0x1p-76) +
              N5 * 0x1p-63) +
             N6 * 0x1p-50) +
            N7 * 0x1p-37) +
           N8 * 0x1p-24) +
         N9 * 0x1p-11;
}

}  // namespace rsmc
