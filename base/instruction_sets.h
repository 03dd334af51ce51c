#pragma once

// Routines built for newer x86-64 processors beside those for any, the one for the processor at
// hand chosen when the program starts. All give the same bits: vector additions and
// multiplications round each lane as scalar ones do, the build keeps products and sums apart (no
// fused multiply-add), and the library functions called are the same. Only GCC builds them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define RSMC_X86_FORMS 1
// Marks a routine that is built twice, for processors with AVX2 and for any other.
#define RSMC_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
// Marks a routine that has a form of its own for AVX2 (one of several chosen by the caller).
#define RSMC_AVX2 __attribute__((target("avx2")))
#ifdef RSMC_NO_AVX512
// A build for timing the AVX2 forms on a processor with AVX-512: no AVX-512 forms at all.
#define RSMC_WITH_AVX512_AVX2 RSMC_WITH_AVX2
#else
// Marks a routine built three times, for processors with AVX-512, with AVX2, and for any other.
#define RSMC_WITH_AVX512_AVX2 __attribute__((target_clones("avx512f", "avx2", "default")))
// Marks a routine written for AVX-512 with its 52-bit integer multiply-adds (IFMA), which the
// program calls only where the processor has them.
#define RSMC_IFMA __attribute__((target("avx512f,avx512ifma")))
#endif
// Marks a routine that has a form of its own for AVX-512.
#define RSMC_AVX512 __attribute__((target("avx512f")))
#else
#define RSMC_X86_FORMS 0
#define RSMC_WITH_AVX2
#define RSMC_WITH_AVX512_AVX2
#endif

namespace rsmc {

// The widest vectors of the processor at hand, for the routines that choose their form themselves.
enum class VectorSet { kPlain, kAvx2, kAvx512 };

inline VectorSet widest_vectors() {
#if RSMC_X86_FORMS
#ifndef RSMC_NO_AVX512
  if (__builtin_cpu_supports("avx512f")) return VectorSet::kAvx512;
#endif
  if (__builtin_cpu_supports("avx2")) return VectorSet::kAvx2;
#endif
  return VectorSet::kPlain;
}

}  // namespace rsmc
