#pragma once

// Routines built for newer x86-64 processors beside those for any, the one for the processor at
// hand chosen when the program starts. All give the same bits: vector additions and
// multiplications round each lane as scalar ones do, the build keeps products and sums apart (no
// fused multiply-add), and the library functions called are the same. Only GCC builds them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Marks a routine that is built twice, for processors with AVX2 and for any other.
#define RSMC_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
// Marks a routine built three times, for processors with AVX-512, with AVX2, and for any other.
#define RSMC_WITH_AVX512_AVX2 __attribute__((target_clones("avx512f", "avx2", "default")))
// Marks a routine written for AVX-512 with its 52-bit integer multiply-adds (IFMA), which the
// program calls only where the processor has them.
#define RSMC_IFMA __attribute__((target("avx512f,avx512ifma")))
#else
#define RSMC_WITH_AVX2
#define RSMC_WITH_AVX512_AVX2
#endif
