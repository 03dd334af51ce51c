#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "elementary/fast_normal.h"
#include "engine_fast/draws.h"
#include "engine_fast/fast_run.h"
#include "engine_fast/workspace.h"
#include "model/pus_vy.h"
#include "random/philox.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::fast {

// The switches of trajectory n, drawn as the plain loop would meet them, into the split steps and
// pieces of the chunk.
[[gnu::always_inline]] inline void find_switches(const FastRun& run, Workspace& w, std::uint32_t n,
                                                 const PhiloxCounter& first_block) {
  const Model& model = run.model();
  CounterDraws draws{run.key, n, run.grid.last(), first_block};
  int L = model.initial_structure, L1 = 1;
  int normals = 0;
  double T1;
  draws = switch_search(model, run.INTENS, run.V.data, kStructures, L, 0.0, L1, T1, draws, run.TOUT);
  for (int k = run.grid.step_holding(T1, 0); k < run.grid.steps; k = run.grid.step_holding(T1, k + 1)) {
    SplitStep split{k, static_cast<int>(w.pieces.size()), 0, 0};
    double T = run.grid.T[k];
    const double TE = run.grid.end[k];
    do {
      const double H = T1 - T;
      w.pieces.push_back({T, H, L, normals++, 0.0});
      ++split.pieces;
      T = T + H;
      L = L1;
      draws = switch_search(model, run.INTENS, run.V.data, kStructures, L, T, L1, T1, draws, run.TOUT);
    } while (T1 < TE);
    split.L_after = L;
    w.splits.push_back(split);
  }
}

// The normals of the switching trajectories' pieces: the first four of each trajectory (block 0)
// for eight trajectories at a time, the rare later ones one by one.
[[gnu::always_inline]] inline void draw_split_normals(const FastRun& run, Workspace& w) {
  const int switching = static_cast<int>(w.switching_n.size());
  const auto pieces_of = [&](int t) {
    const int a = w.first_split[t], b = w.first_split[t + 1];
    return a == b ? std::pair{0, 0}
                  : std::pair{w.splits[a].first_piece, w.splits[b - 1].first_piece + w.splits[b - 1].pieces};
  };
  for (int t0 = 0; t0 < switching; t0 += kW) {
    std::uint32_t n[kW];
    for (int j = 0; j < kW; ++j) n[j] = w.switching_n[std::min(t0 + j, switching - 1)];
    std::uint64_t words[4 * kW];
    philox_lanes(n, 0, kSplitNormals, run.key, 1, words);
    double z[4][kW];
    lanes::box_muller_sixteen<lanes::F16>(words, words + kW, words + 2 * kW, words + 3 * kW, z[0], z[1], z[2], z[3]);
    for (int j = 0; j < kW && t0 + j < switching; ++j) {
      const auto [a, b] = pieces_of(t0 + j);
      for (int q = a; q < b; ++q) {
        Piece& piece = w.pieces[q];
        piece.psi = piece.normal < 4 ? z[piece.normal][j] : split_normal(run.key, n[j], piece.normal);
      }
    }
  }
}

}  // namespace rsmc::fast

#pragma GCC diagnostic pop
