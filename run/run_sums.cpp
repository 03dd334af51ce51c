/*
 * Shapes, clears and adds a run's sums. Clearing and adding walk the list that arrays() returns,
 * so a new array must be entered in both overloads and in kNames, at the same place in each.
 */
#include "run/run_sums.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rsmc {

RunSums::RunSums(int points, bool tables) {
  YM.size(kComponents, kSlots, points);
  YD.size(kComponents, kSlots, points);
  if (tables) {
    YC.size(kComponents, kSlots, points);
    YQ.size(kComponents, kSlots, points);
  }
  TTNL.size(kStructures, points);
}

void RunSums::size_linear(int n, int lk, int points, int densities, int instants, int cells, bool tables) {
  const int kept = tables ? 1 : 0;
  for (Sized<double, 3>* a : {&YM, &YD}) a->size(n, lk + 1, points);
  for (Sized<double, 3>* a : {&YC, &YQ}) a->size(n * kept, lk + 1, points);
  // For n = 4 with tables this is 4 · 3 / 2 = 6 pairs; kept = 0 makes the extent 0, so the array
  // holds no elements.
  YX.size(n * (n - 1) / 2 * kept, lk + 1, points);
  YX2.size(n * (n - 1) / 2 * kept, lk + 1, points);
  TTNL.size(lk, points);
  D.size(densities * kept, lk + 1, instants, cells + 2);
}

std::array<std::span<double>, 9> RunSums::arrays() {
  return {YM.data, YD.data, YC.data, YQ.data, TTNL.data, P.data, YX.data, YX2.data, D.data};
}

std::array<std::span<const double>, 9> RunSums::arrays() const {
  return {YM.data, YD.data, YC.data, YQ.data, TTNL.data, P.data, YX.data, YX2.data, D.data};
}

void RunSums::clear() {
  // Each span is a const copy, but it views the array's own elements, so the fill reaches the
  // sums.
  for (const std::span<double> a : arrays()) std::fill(a.begin(), a.end(), 0.0);
}

RunSums& RunSums::operator+=(const RunSums& more) {
  const auto to = arrays();
  const auto from = more.arrays();
  for (std::size_t a = 0; a < to.size(); ++a) {
    // Arrays earlier in the list have been added by now, so a mismatch ends the process rather
    // than return half-added sums.
    if (to[a].size() != from[a].size()) {
      std::fprintf(stderr, "rsmc: sums of different shapes added (%s: %zu and %zu elements)\n", kNames[a],
                   to[a].size(), from[a].size());
      std::abort();
    }
    for (std::size_t i = 0; i < to[a].size(); ++i) to[a][i] = to[a][i] + from[a][i];
  }
  return *this;
}

}  // namespace rsmc
