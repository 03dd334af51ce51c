#pragma once

// e^x, ln x, sin x and cos x of one double, the same bits on every processor and from every
// compiler and build: only additions, subtractions and multiplications, each rounded on its own
// (never fused), integer operations on the bits and tables of constants. The C library picks a
// variant of each function by the processor, and the variants round apart in rare cases; these
// do not. Each is within a hair of the correctly rounded result for every double (the tests hold
// them to MPFR), and gives the C library's special values: exp overflows to +inf and underflows
// through the subnormals to 0; log gives -inf at 0 and NaN below; sin and cos give NaN at the
// infinities, and reduce every finite argument exactly, however large.
// Never inlined: whole-program optimisation would otherwise copy them into the engines' vector
// loops, whose registers and code they crowd for calls that are rare there.
namespace rsmc::scalar {

// e^x for x other than 0; exp below takes 0 itself inline, the laws' and forcings' exp(-d·0) that
// most calls of a run are.
[[gnu::noinline]] double exp_nonzero(double x);
inline double exp(double x) { return x == 0.0 ? 1.0 : exp_nonzero(x); }
[[gnu::noinline]] double log(double x);
[[gnu::noinline]] double sin(double x);
[[gnu::noinline]] double cos(double x);
// S = sin x and C = cos x, with one reduction.
[[gnu::noinline]] void sin_cos(double x, double& s, double& c);

}  // namespace rsmc::scalar
