#pragma once

#include <array>
#include <span>

#include "base/checked_array.h"
#include "model/coefficients.h"

namespace rsmc {

// The fixed shapes of the run: the state's components (NS), the noise inputs of the Euler step
// (NR), the structures (LK) and their slots (LK1: the structures, then all of them together in
// the last), the histogram cells of a component (NSE) and the histogram instants (ITP).
inline constexpr int kComponents = 4;
inline constexpr int kNoiseInputs = 1;
inline constexpr int kSlots = kStructures + 1;
inline constexpr int kCells = 100;
inline constexpr int kInstants = 6;
// The last extent the cell edges and the histograms are declared with, beyond the kCells + 1
// edges used: an access past it ends the run with diagnostic 408.
inline constexpr int kCellExtent = 501;

// The histogram counts P(k, i, j, l) of component k, slot i, instant j, cell l.
using Histograms = Fixed<double, kComponents, kSlots, kInstants, kCellExtent>;

// Every sum a run forms over its trajectories, zero until trajectories are added. The moment sums
// are rounded in the order of the additions, so a run forms them in trajectory order and adds
// whole sums in segment order; the counts are exact integers.
struct RunSums {
  // Sums along a grid of POINTS points; TABLES keeps YC and YQ too (sized 0 otherwise).
  RunSums(int points, bool tables);

  // The shapes of a linear model's run instead: N components, LK structures and their slots (the
  // last all of them together); for its tables (TABLES) YC and YQ, the cross sums of the
  // N·(N−1)/2 pairs of components, and the density counts of DENSITIES components at INSTANTS
  // instants in CELLS cells with one below and one above the window (sized 0 otherwise). The
  // histograms P are the six files' counts of Y1, as the system's.
  void size_linear(int n, int lk, int points, int densities, int instants, int cells, bool tables);

  // YM(k, i, m): the sum of component k over the trajectories in slot i at grid point m.
  Sized<double, 3> YM{"YM"};
  // YD: the same for the squares.
  Sized<double, 3> YD{"YD"};
  // YC and YQ: the same for the cubes and fourth powers, for the tables.
  Sized<double, 3> YC{"YC"};
  Sized<double, 3> YQ{"YQ"};
  // TTNL(i, m): the trajectories in structure i at grid point m.
  Sized<double, 2> TTNL{"TTNL"};
  Histograms P{"P"};
  // A linear model's run (sized 0 otherwise). YX(p, i, m): the sum of Y_a·Y_b for the pair p
  // (pairs in the order (1,2), (1,3), .., (1,N), (2,3), ..) in slot i at grid point m; YX2: of its
  // square. D(c, i, j, l): the trajectories in slot i at density instant j whose density component
  // c lies below the window (l = 1), in its cell l − 1, or at or above its end (l = cells + 2).
  Sized<double, 3> YX{"YX"};
  Sized<double, 3> YX2{"YX2"};
  Sized<double, 4> D{"D"};

  // Every sum back to zero, the shapes kept. In place: a RunSums holds its histograms inline, too
  // large a value for a small stack.
  void clear();

  // Adds MORE, formed over later trajectories, element by element. Both must have the same shape.
  RunSums& operator+=(const RunSums& more);

  // Every array as plain numbers, in this order: YM, YD, YC, YQ, TTNL, P, YX, YX2, D. What adds,
  // compares and saves sums goes through these, so that no sum can be left out.
  static constexpr std::array<const char*, 9> kNames = {"YM", "YD", "YC", "YQ", "TTNL", "P", "YX", "YX2", "D"};
  std::array<std::span<double>, 9> arrays();
  std::array<std::span<const double>, 9> arrays() const;
};

}  // namespace rsmc
