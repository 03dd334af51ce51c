#include "driver/block_sums.h"

#include <emmintrin.h>

#include <cstddef>

#include "base/avx2.h"
#include "base/checked_array.h"
#include "stats/gist.h"

namespace rsmc {

void count_histograms(RunState& S, const int* Lrec, const double* Yrec) {
  gist_component(S.NS, S.LK1, S.NSE, S.ITP, Lrec[0], 1, 1, Yrec[0], S.SE1.data, S.P.data);
  for (int ISS = 2; ISS <= S.ITP; ++ISS) {
    const int m = S.NP(ISS);
    if (m >= 2 && m <= S.NTIME1)
      gist_component(S.NS, S.LK1, S.NSE, S.ITP, Lrec[m - 1], ISS, 1, Yrec[4 * (m - 1)], S.SE1.data, S.P.data);
  }
}

// Each element's additions come in trajectory order; the elements take their turns grid point by
// grid point, so that the sums of the all-structure slot and of structure 1, where most
// trajectories stay, are held in registers across the block. The model's four components are added
// two at a time (a packed addition rounds each lane as a single one would). The occupation counts are exact
// integers, so structure 1's are added once per grid point. The slot of a structure is never the
// all-structure slot LK1.
RSMC_WITH_AVX2 void add_block(RunState& S, const int* Lrec, const double* Yrec, int count) {
  const int n = S.NTIME1;
  // YM(1, i, m) and YD(1, i, m) for the slots i and grid points m: a slot and a grid point apart.
  double* ym = &S.YM(1, 1, 1);
  double* yd = &S.YD(1, 1, 1);
  const std::ptrdiff_t slot = &S.YM(1, 2, 1) - ym;
  const std::ptrdiff_t point = &S.YM(1, 1, 2) - ym;
  const std::ptrdiff_t all = slot * (S.LK1 - 1);
  for (int m = 1; m <= n; ++m, ym += point, yd += point) {
    __m128d all_m[2], all_d[2], one_m[2], one_d[2];
    for (int k = 0; k < 2; ++k) {
      all_m[k] = _mm_loadu_pd(ym + all + 2 * k);
      all_d[k] = _mm_loadu_pd(yd + all + 2 * k);
      one_m[k] = _mm_loadu_pd(ym + 2 * k);
      one_d[k] = _mm_loadu_pd(yd + 2 * k);
    }
    int ones = 0;
    for (int t = 0; t < count; ++t) {
      const std::size_t at = static_cast<std::size_t>(t) * n + (m - 1);
      const int L = Lrec[at];
      // The count comes first: its checked access is the one that reports a structure out of range.
      if (L == 1)
        ++ones;
      else
        S.TTNL(L, m) = S.TTNL(L, m) + 1.0;
      for (int k = 0; k < 2; ++k) {
        const __m128d y = _mm_loadu_pd(Yrec + 4 * at + 2 * k);
        const __m128d yy = _mm_mul_pd(y, y);
        all_m[k] = _mm_add_pd(all_m[k], y);
        all_d[k] = _mm_add_pd(all_d[k], yy);
        if (L == 1) {
          one_m[k] = _mm_add_pd(one_m[k], y);
          one_d[k] = _mm_add_pd(one_d[k], yy);
        } else {
          double* const m_at = ym + slot * (L - 1) + 2 * k;
          double* const d_at = yd + slot * (L - 1) + 2 * k;
          _mm_storeu_pd(m_at, _mm_add_pd(_mm_loadu_pd(m_at), y));
          _mm_storeu_pd(d_at, _mm_add_pd(_mm_loadu_pd(d_at), yy));
        }
      }
    }
    for (int k = 0; k < 2; ++k) {
      _mm_storeu_pd(ym + all + 2 * k, all_m[k]);
      _mm_storeu_pd(yd + all + 2 * k, all_d[k]);
      _mm_storeu_pd(ym + 2 * k, one_m[k]);
      _mm_storeu_pd(yd + 2 * k, one_d[k]);
    }
    S.TTNL(1, m) = S.TTNL(1, m) + ones;
  }
}

}  // namespace rsmc
