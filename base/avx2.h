#pragma once

// Marks a routine that is built twice, for x86-64 processors with AVX2 and for any other; the one
// for the processor at hand is chosen when the program starts. Both give the same bits: vector
// additions and multiplications round each lane as scalar ones do, the build keeps products and
// sums apart (no fused multiply-add), and the library functions called are the same.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define RSMC_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define RSMC_WITH_AVX2
#endif
