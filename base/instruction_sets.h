#pragma once

// Routines built for newer x86-64 processors beside those for any, the one for the processor at
// hand chosen when the program starts. All give the same bits: vector additions and
// multiplications round each lane as scalar ones do, the build keeps products and sums apart (no
// fused multiply-add), and the library functions called are the same.
#if defined(__x86_64__) && defined(__GNUC__)
#define RSMC_X86_FORMS 1
// Marks the form of a routine for AVX2, and for AVX-512, among those its caller chooses from. The
// AVX2 form may use fused multiply-adds too, which every processor with AVX2 has (and AVX-512
// includes); the build never contracts a product and a sum by itself, so a routine fuses only
// where it says so, and only where that leaves the bits as they are.
#define RSMC_AVX2 __attribute__((target("avx2,fma")))
#define RSMC_AVX512 __attribute__((target("avx512f")))
#else
#define RSMC_X86_FORMS 0
#define RSMC_AVX2
#define RSMC_AVX512
#endif

#if RSMC_X86_FORMS && !defined(RSMC_NO_AVX512)
// Marks a routine written for AVX-512 with its 52-bit integer multiply-adds (IFMA), which the
// program calls only where the processor has them.
#define RSMC_IFMA __attribute__((target("avx512f,avx512ifma")))
#endif

// Routines built several times by the compiler, which chooses among them itself. Only GCC: clang
// 14 names the chooser apart from the routine, so that a call from another file, or any link
// that optimises across files, finds no definition.
#if RSMC_X86_FORMS && !defined(__clang__)
// Marks a routine that is built twice, for processors with AVX2 and for any other.
#define RSMC_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
#ifdef RSMC_NO_AVX512
// A build for timing the AVX2 forms on a processor with AVX-512: no AVX-512 forms at all.
#define RSMC_WITH_AVX512_AVX2 RSMC_WITH_AVX2
#else
// Marks a routine built three times, for processors with AVX-512, with AVX2, and for any other.
#define RSMC_WITH_AVX512_AVX2 __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#else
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
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return VectorSet::kAvx2;
#endif
  return VectorSet::kPlain;
}

// The form of a routine built for AVX2 and for any processor that suits the processor at hand.
template <class F>
F avx2_or_plain(F avx2, F plain) {
  return widest_vectors() == VectorSet::kPlain ? plain : avx2;
}

// The same among forms for AVX-512, AVX2 and any processor.
template <class F>
F widest_form(F avx512, F avx2, F plain) {
  return widest_vectors() == VectorSet::kAvx512 ? avx512 : avx2_or_plain(avx2, plain);
}

}  // namespace rsmc
