#include "random/rnd128.h"

namespace rsmc {

double RND128(int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
              int& N9) {
  // A native 128-bit multiply leaves the same digits as the column sums of the digit products
  // with their carries propagated and the carry out of 2^128 dropped.
  u128 X = state_of_digits(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  const double u = rnd128_next(X);
  digits_of_state(X, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  return u;
}

u128 rnd128_skip(u128 X, std::uint64_t N) {
  u128 power = kMultiplier;
  for (; N != 0; N >>= 1) {
    if (N & 1) X *= power;
    power *= power;
  }
  return X;
}

u128 state_of_digits(int N0, int N1, int N2, int N3, int N4, int N5, int N6, int N7, int N8, int N9) {
  const int digits[10] = {N0, N1, N2, N3, N4, N5, N6, N7, N8, N9};
  u128 X = 0;
  for (int k = 9; k >= 0; --k) X = (X << 13) | static_cast<u128>(digits[k]);
  return X;
}

void digits_of_state(u128 X, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7,
                     int& N8, int& N9) {
  int* const digits[10] = {&N0, &N1, &N2, &N3, &N4, &N5, &N6, &N7, &N8, &N9};
  for (int k = 0; k < 10; ++k) *digits[k] = static_cast<int>((X >> (13 * k)) & 0x1FFF);
}

}  // namespace rsmc
