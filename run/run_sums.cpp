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

std::array<std::span<double>, 6> RunSums::arrays() {
  return {YM.data, YD.data, YC.data, YQ.data, TTNL.data, P.data};
}

std::array<std::span<const double>, 6> RunSums::arrays() const {
  return {YM.data, YD.data, YC.data, YQ.data, TTNL.data, P.data};
}

void RunSums::clear() {
  for (const std::span<double> a : arrays()) std::fill(a.begin(), a.end(), 0.0);
}

RunSums& RunSums::operator+=(const RunSums& more) {
  const auto to = arrays();
  const auto from = more.arrays();
  for (std::size_t a = 0; a < to.size(); ++a) {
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
