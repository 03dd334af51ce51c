#include "engine_system/block_sums.h"

#include <cstddef>
#include <cstring>

#include "base/checked_array.h"
#include "base/instruction_sets.h"
#include "stats/gist.h"

namespace rsmc {

void count_histograms(const SystemRun& run, Histograms& P, const TrajectoryRecord& record) {
  const int components = run.TABLES ? kComponents : 1;
  for (int k = 1; k <= components; ++k) {
    gist_component(kComponents, kSlots, kCells, kInstants, record.L(1), 1, k, record.Y(1)[k - 1], run.SE1.data, P.data);
    for (int ISS = 2; ISS <= kInstants; ++ISS) {
      const int m = run.NP(ISS);
      if (m >= 2 && m <= run.NTIME1)
        gist_component(kComponents, kSlots, kCells, kInstants, record.L(m), ISS, k, record.Y(m)[k - 1], run.SE1.data,
                       P.data);
    }
  }
}

namespace {

// The four components of a state side by side: additions and multiplications round each lane as
// the same operation on a double would.
typedef double Components __attribute__((vector_size(4 * sizeof(double))));

// Passed by reference: by value a vector's calling convention would depend on the instruction set.
[[gnu::always_inline]] inline void load(Components& v, const double* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store(double* p, const Components& v) { std::memcpy(p, &v, sizeof v); }

// Each element's additions come in trajectory order; the elements take their turns grid point by
// grid point, so that the sums of the all-structure slot and of structure 1, where most
// trajectories stay, are held in registers across the block. The slot of a structure is never the
// all-structure slot LK1. kMoments: the first and second powers into YM and YD, with the
// occupation counts, exact integers, so that structure 1's are added once per grid point;
// otherwise the third and fourth into YC and YQ, formed as cube and fourth_power form them.
template <bool kMoments>
[[gnu::always_inline]] inline void add_powers(RunState& S, const BlockRecords& records) {
  // A copy of its own, which the stores to the sums cannot change: its fields stay in registers.
  const BlockRecords block = records;
  const int n = S.NTIME1;
  const int count = block.trajectories();
  // The two sums of component 1 in slot i at grid point m: a slot and a grid point apart.
  Sized<double, 3>& first = kMoments ? S.sums.YM : S.sums.YC;
  Sized<double, 3>& second = kMoments ? S.sums.YD : S.sums.YQ;
  double* ym = &first(1, 1, 1);
  double* yd = &second(1, 1, 1);
  const std::ptrdiff_t slot = &first(1, 2, 1) - ym;
  const std::ptrdiff_t point = &first(1, 1, 2) - ym;
  const std::ptrdiff_t all = slot * (kSlots - 1);
  for (int m = 1; m <= n; ++m, ym += point, yd += point) {
    Components all_m, all_d, one_m, one_d, y, old;
    load(all_m, ym + all);
    load(all_d, yd + all);
    load(one_m, ym);
    load(one_d, yd);
    int ones = 0;
    for (int t = 0; t < count; ++t) {
      const int L = block.L(t, m);
      if constexpr (kMoments) {
        // The count comes first: its checked access is the one that reports a structure out of range.
        if (L == 1)
          ++ones;
        else
          S.sums.TTNL(L, m) = S.sums.TTNL(L, m) + 1.0;
      }
      load(y, block.Y(t, m));
      const Components yy = y * y;
      const Components a = kMoments ? y : yy * y;
      const Components b = kMoments ? yy : yy * yy;
      all_m = all_m + a;
      all_d = all_d + b;
      if (L == 1) {
        one_m = one_m + a;
        one_d = one_d + b;
      } else {
        double* const m_at = ym + slot * (L - 1);
        double* const d_at = yd + slot * (L - 1);
        load(old, m_at);
        store(m_at, old + a);
        load(old, d_at);
        store(d_at, old + b);
      }
    }
    store(ym + all, all_m);
    store(yd + all, all_d);
    store(ym, one_m);
    store(yd, one_d);
    if constexpr (kMoments) S.sums.TTNL(1, m) = S.sums.TTNL(1, m) + ones;
  }
}

void add_block_plain(RunState& S, const BlockRecords& records) { add_powers<true>(S, records); }
RSMC_AVX2 void add_block_avx2(RunState& S, const BlockRecords& records) { add_powers<true>(S, records); }
void add_block_powers_plain(RunState& S, const BlockRecords& records) { add_powers<false>(S, records); }
RSMC_AVX2 void add_block_powers_avx2(RunState& S, const BlockRecords& records) { add_powers<false>(S, records); }

}  // namespace

void add_block(RunState& S, const BlockRecords& records) {
  static const auto form = avx2_or_plain(&add_block_avx2, &add_block_plain);
  form(S, records);
}

void add_block_powers(RunState& S, const BlockRecords& records) {
  static const auto form = avx2_or_plain(&add_block_powers_avx2, &add_block_powers_plain);
  form(S, records);
}

}  // namespace rsmc
