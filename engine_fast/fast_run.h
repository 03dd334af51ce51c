#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/checked_array.h"
#include "elementary/fast_normal.h"
#include "model/coefficients.h"
#include "model/pus_vy.h"
#include "random/philox.h"
#include "run/grid.h"
#include "run/run_state.h"

// The fast engine's parts, one header a job, for its own source and its tests.
namespace rsmc::fast {

using lanes::D8;
using lanes::I8;
constexpr int kW = kPhiloxLanes;
constexpr int kGroup = 4;  // vectors of eight trajectories stepped side by side

// The counters' third word: which of a trajectory's sequences a draw belongs to.
// The last is a linear model's alone: the uniform that chooses its initial structure.
enum Domain : std::uint32_t { kGridNormals = 0, kSwitchUniforms = 1, kSplitNormals = 2, kInitialStructure = 3 };
// A trajectory's grid-domain normals: four for the initial state, then one for each grid step.
constexpr int kInitialNormals = 4;

// The key of segment s of the run S: its stream and the segment.
inline PhiloxKey key_of(const RunState& S, std::int64_t segment) { return {S.KSTREAM, static_cast<std::uint32_t>(segment)}; }

// What the histograms take of the run, in the form the lanes' lookups want: the instant at each
// grid point, each component's cell edges and cells per unit.
struct Cells {
  explicit Cells(const RunState& S) : instant(S.NTIME1 + 1, 0) {
    instant[1] = 1;
    for (int j = 2; j <= kInstants; ++j)
      if (S.NP(j) >= 2 && S.NP(j) <= S.NTIME1) instant[S.NP(j)] = j;
    for (int k = 0; k < kComponents; ++k)
      for (int l = 0; l <= kCells; ++l) edges[k][l] = S.SE1(k + 1, l + 1);
    for (int k = 0; k < kComponents; ++k) cells_per_unit[k] = kCells / (edges[k][kCells] - edges[k][0]);
  }

  std::vector<int> instant;  // the histogram instant taken at grid point m, 0 for none
  double edges[kComponents][kCells + 1];
  double cells_per_unit[kComponents];
};

// What the engine's loops read of the run, copied from it once per segment, so that the layout of
// no type shared with the rest of the program decides their speed.
struct FastRun {
  FastRun(const RunState& S, std::int64_t segment)
      : grid(S), cells(S), key(key_of(S, segment)), INTENS(S.INTENS), TOUT(S.TOUT), L0(S.model.initial_structure),
        tables(S.TABLES), forcing(static_cast<std::size_t>(grid.steps) * kStructures) {
    std::copy(std::begin(S.V.data), std::end(S.V.data), std::begin(V.data));
    for (int k = 0; k < grid.steps; ++k)
      for (int L = 1; L <= kStructures; ++L) forcing[static_cast<std::size_t>(k) * kStructures + (L - 1)] = grid.forcing_at(L, k);
  }
  const Model& model() const { return grid.model; }
  // The forcing of every structure at the start of step k, structure 1 first: a vector's lanes
  // may be in any of them.
  const double* forcing_of_step(int k) const { return &forcing[static_cast<std::size_t>(k) * kStructures]; }

  Grid grid;
  Cells cells;
  PhiloxKey key;
  SwitchingRule INTENS;  // the switching rule
  double TOUT;           // the horizon
  int L0;                // the initial structure
  bool tables;           // Y3, Y4 and the third and fourth powers are simulated too
  Fixed<double, kStructures, kStructures> V{"V"};  // the constant rates, as start-up made them
  std::vector<double> forcing;                     // the grid's, step by step, at forcing_of_step
};

}  // namespace rsmc::fast
