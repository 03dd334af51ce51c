#pragma once

// Every product and sum below rounds on its own: a fused multiply-add would change the bits.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace rsmc {

// The cosine and sine of t + d from c = cos t and s = sin t, for |d| <= 0.1, without a call of the
// library's: Taylor polynomials of cos d and sin d, whose first terms left out are below 1e-18,
// then the angle-sum rule. Within a few units of 2^-53 of the exact values.
inline void cos_sin_plus(double c, double s, double d, double& cos_sum, double& sin_sum) {
  const double z = d * d;
  const double sd = d + d * z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880))));
  const double cd = 1.0 + z * (-0.5 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320 + z * (-1.0 / 3628800)))));
  cos_sum = c * cd - s * sd;
  sin_sum = s * cd + c * sd;
}

}  // namespace rsmc
