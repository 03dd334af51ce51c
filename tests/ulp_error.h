#pragma once

#include <mpfr.h>

#include <cmath>

namespace rsmc::test {

// The error of Y against the exact value of F at X, in units in the last place of the exact
// value (2^-1074 among the subnormals), from MPFR at 160 bits.
inline double ulp_error(double y, double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  mpfr_t exact, got, diff;
  mpfr_inits2(160, exact, got, diff, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(exact, x, MPFR_RNDN);
  f(exact, exact, MPFR_RNDN);
  if (mpfr_zero_p(exact)) {  // ln 1: only 0 itself is right
    mpfr_clears(exact, got, diff, static_cast<mpfr_ptr>(nullptr));
    return y == 0.0 ? 0.0 : INFINITY;
  }
  mpfr_set_d(got, y, MPFR_RNDN);
  mpfr_sub(diff, got, exact, MPFR_RNDN);
  // ulp of the exact value: 2^(e - 53) for |exact| in [2^(e-1), 2^e).
  const long e = mpfr_get_exp(exact);
  mpfr_mul_2si(diff, diff, e - 53 < -1074 ? 1074 : 53 - e, MPFR_RNDN);
  const double err = std::fabs(mpfr_get_d(diff, MPFR_RNDN));
  mpfr_clears(exact, got, diff, static_cast<mpfr_ptr>(nullptr));
  return err;
}

// The MPFR functions the tests hold the program's to, as ulp_error takes them.
inline int mpfr_exp_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t rnd) { return mpfr_exp(r, x, rnd); }
inline int mpfr_log_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t rnd) { return mpfr_log(r, x, rnd); }
inline int mpfr_sin_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t rnd) { return mpfr_sin(r, x, rnd); }
inline int mpfr_cos_of(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t rnd) { return mpfr_cos(r, x, rnd); }

}  // namespace rsmc::test
