#pragma once

#include "base/instruction_sets.h"
#include "random/rnd128.h"

namespace rsmc {

// The ways rnd128_draw makes its uniforms, for the generator's own files and their tests.

// Four chains, each stepped by A^4, make four draws side by side, so that no multiply waits for
// the one before; the digits are turned into doubles by exponent arithmetic (rnd128_scaled), which vector
// instructions can do, and added in the same order.
void rnd128_draw_four_chains(u128& X, double* U, int N);

#ifdef RSMC_IFMA
// With AVX-512 IFMA: 32 chains, each stepped by A^32, eight to a register, the state in three
// 52-bit limbs that the 52-bit multiply-adds take as they are; the limbs split into the digits
// without a carry between them (52 bits are four digits).
bool rnd128_has_ifma();
void rnd128_draw_ifma(u128& X, double* U, int N);
#endif

}  // namespace rsmc
