#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "elementary/fast_normal.h"
#include "elementary/lane_bits.h"
#include "engine_fast/draws.h"
#include "engine_fast/fast_run.h"
#include "engine_fast/workspace.h"
#include "model/coefficients.h"
#include "random/philox.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::fast {

// The cell of the histogram edges E (kCells + 1 of them, increasing) that holds V, from 0; -1 for
// none. GUESS, V's place in proportion to the range, is corrected by the stored edges.
inline int cell_of(const double (&e)[kCells + 1], double V, double guess) {
  if (!(e[0] <= V && V < e[kCells])) return -1;
  int j = static_cast<int>(guess);
  j = std::clamp(j, 0, kCells - 1);
  while (V < e[j]) --j;
  while (!(V < e[j + 1])) ++j;
  return j;
}

// An Euler call of length H with the forcing g (the same in every lane, or a vector) and the noise
// psi, on the components the run simulates: Y1 and Y2, or all four. D is double or a vector of
// eight trajectories. IN_HALVES: four lanes at a time, for processors whose vectors hold four
// doubles, where GCC 12 would build each product of a vector of eight and a double lane by lane
// in memory; the same operations on each lane either way.
template <int NC, bool IN_HALVES = false, class D, class G>
[[gnu::always_inline]] inline void euler(const Model& model, D (&Y)[4], double H, double SH, const G& g,
                                         const D& psi) {
  if constexpr (IN_HALVES) {
    using lanes::D4;
    // The halves taken out by shuffles and put back by copies: the forms GCC keeps in registers.
    const auto half = [&]<int h>(std::integral_constant<int, h>) __attribute__((always_inline)) {
      const auto of = [](const auto& v) __attribute__((always_inline)) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>)
          return v;
        else if constexpr (h == 0)
          return D4(__builtin_shufflevector(v, v, 0, 1, 2, 3));
        else
          return D4(__builtin_shufflevector(v, v, 4, 5, 6, 7));
      };
      D4 y[4] = {};
      for (int k = 0; k < NC; ++k) y[k] = of(Y[k]);
      euler<NC>(model, y, H, SH, of(g), of(psi));
      for (int k = 0; k < NC; ++k) std::memcpy(reinterpret_cast<char*>(&Y[k]) + h * sizeof(D4), &y[k], sizeof(D4));
    };
    half(std::integral_constant<int, 0>{});
    half(std::integral_constant<int, 1>{});
  } else {
    const D F2 = (0.0 - Y[0]) + g;
    Y[0] = Y[0] + H * Y[1];
    Y[1] = (Y[1] + H * F2) + (SH * model.noise2) * psi;
    if constexpr (NC == 4) {
      const D F4 = (0.0 - Y[2]) + g;
      Y[2] = Y[2] + H * Y[3];
      Y[3] = (Y[3] + H * F4) + (SH * model.noise4) * psi;
    }
  }
}

// The trajectories N[0..COUNT-1], kGroup vectors of eight at a time: their grid-domain normals,
// the initial state, the grid steps, the sums at every grid point and the histograms at the
// instants. Within a trajectory each step waits for the one before; the vectors side by side
// overlap. kSteady: every lane holds a trajectory that never switches, all in the initial
// structure; otherwise a lane may be empty (structure 0) or hold a switching trajectory, whose
// split steps are taken lane by lane. IN_HALVES: the steps four lanes at a time and the
// normals eight (lanes::block_normals).
template <int NC, int NPOW, bool kSteady, bool IN_HALVES>
[[gnu::always_inline]] inline void simulate_vectors(const FastRun& run, Workspace& w, const std::uint32_t* N, int count,
                                                    const int* first_split) {
  const Model& model = run.model();
  const int L0 = model.initial_structure;
  const int steps = run.grid.steps;
  constexpr int NH = NC == 4 ? 4 : 1;  // components in the histograms
  constexpr int G = kGroup;
  for (int g0 = 0; g0 < count; g0 += G * kW) {
    int lanes[G];
    std::uint32_t n[G][kW];
    for (int v = 0; v < G; ++v) {
      lanes[v] = std::clamp(count - g0 - v * kW, 0, kW);
      for (int j = 0; j < kW; ++j) n[v][j] = N[lanes[v] == 0 ? g0 : g0 + v * kW + std::min(j, lanes[v] - 1)];
      std::uint64_t* words = &w.words[static_cast<std::size_t>(v) * w.blocks * 4 * kW];
      philox_lanes(n[v], 0, kGridNormals, run.key, w.blocks, words);
      static_assert(kW == 8, "the normals come in blocks of eight lanes");
      lanes::block_normals<IN_HALVES>(words, w.blocks, [&](int q) { return reinterpret_cast<double*>(&w.normal(q, v)); });
    }
    // Each lane's structure, and where its switching trajectory's split steps lie.
    I8 L[G];
    int next_split[G][kW] = {}, last_split[G][kW] = {};
    int soonest = steps;  // the first step at which a lane's next split step comes
    for (int v = 0; v < G; ++v)
      for (int j = 0; j < kW; ++j) {
        L[v][j] = j < lanes[v] ? L0 : 0;
        if (j < lanes[v] && first_split != nullptr) {
          const int t = g0 + v * kW + j;
          next_split[v][j] = first_split[t];
          last_split[v][j] = first_split[t + 1];
          if (next_split[v][j] < last_split[v][j]) soonest = std::min(soonest, w.splits[next_split[v][j]].step);
        }
      }

    // The structure that every lane of vector v is in, or 0 when they differ (or some are empty):
    // such a vector's steps and sums take no masks.
    int same[G], present[G];  // and the structures (bits 1..3) of the lanes of a vector where they differ
    const auto find_same = [&](int v) __attribute__((always_inline)) {
      same[v] = static_cast<int>(L[v][0]);
      present[v] = 0;
      for (int j = 0; j < kW; ++j) {
        if (L[v][j] != same[v]) same[v] = 0;
        present[v] |= 1 << L[v][j];
      }
    };
    for (int v = 0; v < G; ++v) find_same(v);

    D8 Y[G][4];
    for (int v = 0; v < G; ++v)
      for (int k = 0; k < NC; ++k) Y[v][k] = model.initial_sd[k] * w.normal(k, v) + model.initial_mean[k];

    // The powers of vector v's state added to SUMS, every lane in the same structure.
    const auto add_powers = [&](D8* sums, int v) __attribute__((always_inline)) {
      for (int k = 0; k < NC; ++k) {
        const D8 yy = Y[v][k] * Y[v][k];
        sums[k * NPOW] += Y[v][k];
        sums[k * NPOW + 1] += yy;
        if constexpr (NPOW == 4) {
          sums[k * NPOW + 2] += yy * Y[v][k];
          sums[k * NPOW + 3] += yy * yy;
        }
      }
    };
    // The record of the state at grid point m (from 0) into the lane sums and the histograms.
    const auto record = [&](int m) __attribute__((always_inline)) {
      if constexpr (kSteady) {
        for (int v = 0; v < G; ++v) add_powers(w.sums_at(m, L0 - 1), v);
      } else {
        for (int v = 0; v < G; ++v) {
          if (same[v] == 0) continue;
          w.count[static_cast<std::size_t>(m) * kStructures + same[v] - 1].v += 1.0;
          add_powers(w.sums_at(m, same[v] - 1), v);
        }
        for (int s = 0; s < kStructures; ++s) {
          D8* sums = w.sums_at(m, s);
          D8& counts = w.count[static_cast<std::size_t>(m) * kStructures + s].v;
          for (int v = 0; v < G; ++v) {
            if (same[v] != 0 || !(present[v] & 2 << s)) continue;
            const I8 in = L[v] == s + 1;
            counts += double_of<D8>(bits_of(D8{} + 1.0) & in);
            for (int k = 0; k < NC; ++k) {
              const D8 yy = Y[v][k] * Y[v][k];
              sums[k * NPOW] += double_of<D8>(bits_of(Y[v][k]) & in);
              sums[k * NPOW + 1] += double_of<D8>(bits_of(yy) & in);
              if constexpr (NPOW == 4) {
                sums[k * NPOW + 2] += double_of<D8>(bits_of(yy * Y[v][k]) & in);
                sums[k * NPOW + 3] += double_of<D8>(bits_of(yy * yy) & in);
              }
            }
          }
        }
      }
      if (const int j = run.cells.instant[m + 1]; j != 0)
        for (int v = 0; v < G; ++v)
          for (int k = 0; k < NH; ++k) {
            const D8 guess = (Y[v][k] - run.cells.edges[k][0]) * run.cells.cells_per_unit[k];
            for (int t = 0; t < lanes[v]; ++t)
              if (const int l = cell_of(run.cells.edges[k], Y[v][k][t], guess[t]); l >= 0)
                ++w.cells[Workspace::cell(j, k, static_cast<int>(L[v][t]) - 1, l)];
          }
    };
    record(0);

    for (int k = 0; k < steps; ++k) {
      D8 before[G][4];
      if constexpr (!kSteady)
        if (k == soonest)
          for (int v = 0; v < G; ++v)
            for (int c = 0; c < NC; ++c) before[v][c] = Y[v][c];
      const double* gk = run.forcing_of_step(k);
      for (int v = 0; v < G; ++v) {
        const D8 psi = w.normal(kInitialNormals + k, v);
        // The forcing as 0 + g, lane by lane as in a vector of 0 + g (which turns -0 into +0).
        if constexpr (kSteady) {
          euler<NC, IN_HALVES>(model, Y[v], run.grid.H0, run.grid.sqrt_h0, 0.0 + gk[L0 - 1], psi);
        } else if (same[v] != 0) {
          euler<NC, IN_HALVES>(model, Y[v], run.grid.H0, run.grid.sqrt_h0, 0.0 + gk[same[v] - 1], psi);
        } else {
          const I8 one = L[v] == 1, two = L[v] == 2;
          const D8 g = double_of<D8>((bits_of(D8{} + gk[0]) & one) | (bits_of(D8{} + gk[1]) & two) |
                                     (bits_of(D8{} + gk[2]) & ~(one | two)));
          euler<NC, IN_HALVES>(model, Y[v], run.grid.H0, run.grid.sqrt_h0, g, psi);
        }
      }
      if constexpr (!kSteady) {
        if (k == soonest) {
          soonest = steps;
          for (int v = 0; v < G; ++v)
            for (int j = 0; j < lanes[v]; ++j) {
              if (next_split[v][j] < last_split[v][j] && w.splits[next_split[v][j]].step == k) {
                const SplitStep& split = w.splits[next_split[v][j]++];
                double y[4] = {};
                for (int c = 0; c < NC; ++c) y[c] = before[v][c][j];
                double T = run.grid.T[k];
                for (int q = 0; q < split.pieces; ++q) {
                  const Piece& piece = w.pieces[split.first_piece + q];
                  // The first call starts at the grid point, whose forcing is known.
                  const double gp = q == 0 ? gk[piece.L - 1] : forcing_in_step(run.grid, piece.L, k, piece.T);
                  euler<NC>(model, y, piece.H, std::sqrt(piece.H), gp, piece.psi);
                  T = piece.T + piece.H;
                }
                const int La = split.L_after;
                const double H = run.grid.end[k] - T;
                euler<NC>(model, y, H, std::sqrt(H), forcing_in_step(run.grid, La, k, T),
                          w.normal(kInitialNormals + k, v)[j]);
                for (int c = 0; c < NC; ++c) Y[v][c][j] = y[c];
                L[v][j] = La;
                find_same(v);
              }
              if (next_split[v][j] < last_split[v][j]) soonest = std::min(soonest, w.splits[next_split[v][j]].step);
            }
        }
      }
      record(k + 1);
    }
    if constexpr (kSteady) w.steady += G * kW;
  }
}

}  // namespace rsmc::fast

#pragma GCC diagnostic pop
