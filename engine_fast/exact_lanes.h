#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine_fast/draws.h"
#include "engine_fast/workspace.h"
#include "engine_system/linear_steps.h"
#include "random/philox.h"

// The exact scheme of a linear model on the fast engine, eight trajectories to a vector. Each
// trajectory draws what the one-at-a-time loop (linear_fast.h) draws and its states are the same
// bits: a whole grid step in structure L is Y := Φ·Y + M·f(T) + L·z with the structure's grid-step
// transition, term by term in the order of linear_exact, the terms whose coefficient is 0 left
// out (they add nothing to a finite state), lane by lane as a double would take it. A trajectory
// whose first candidate instant lies beyond the grid never switches; the others have their
// switching searches, split steps and any step that starts off the grid's time taken one lane at
// a time by the system's grid_step and linear_exact. A chunk's moment sums are formed lane by lane
// and added up lane after lane, the slot of all as the structures' sums added, and the chunks in
// chunk order: only their rounding differs from the one-at-a-time loop's.
namespace rsmc::fast {

inline constexpr int kExactChunk = 8192;

// What the lanes read of the run, built once per segment.
struct ExactLanes {
  ExactLanes(const LinearRun& R, PhiloxKey key);

  // Row i of a structure's grid step: the columns of Φ and of the noise's factor whose
  // coefficients are not 0, in increasing order.
  struct Row {
    int phi = 0, noise = 0;
    int phi_column[kMostComponents] = {};
    double phi_value[kMostComponents] = {};
    int noise_column[kMostComponents] = {};
    double noise_value[kMostComponents] = {};
  };
  struct Step {
    int states = 0;
    Row row[kMostComponents];
    double M[kMostComponents][kMostForcingStates] = {};
  };

  // The moment sums of a structure at a grid point: component i's four powers at 4·i, then pair
  // p's product and its square at 4·n + 2·p; without the tables component i's first two powers
  // at 2·i alone, for the components the six files need (i < rows).
  int width() const { return tables ? 4 * n + 2 * pairs : 2 * rows; }
  // A thread's room for the lanes, in bytes.
  std::size_t room() const;

  const LinearRun& R;
  PhiloxKey key;
  int n, K, pairs, points, steps, blocks;
  bool tables;  // the run's: its tables' sums are kept too
  int rows;     // the run's: the grid steps compute and record components 0 .. rows - 1 alone
  std::vector<Step> step;        // each structure's grid step, from structure 1
  std::vector<double> total;     // each structure's total rate out, V(L, L)
  double hist_edges[kCells + 3];        // the six files' cell edges of Y1 between -inf and +inf
  std::vector<double> density_edges;    // the densities' cell edges between -inf and +inf
};

// One thread's room: its lane sums, a group's normals, its chunk's trajectories sorted, and its
// counts, which it keeps over all its chunks (exact integers, added in any order).
struct ExactRoom {
  explicit ExactRoom(const ExactLanes& X);

  D8* sums_at(int m, int s) { return &acc[(static_cast<std::size_t>(m) * K + s) * width].v; }
  D8& normal(int q, int v) { return z[static_cast<std::size_t>(q) * kGroup + v].v; }

  int K, width;
  std::vector<Lane> acc;
  std::vector<std::uint64_t> words;
  std::vector<Lane> z;
  struct Start {
    std::uint32_t n;
    int L;
    PhiloxCounter block;  // the first block of its switching searches' uniforms
    int step;             // about the step of its first candidate instant
  };
  std::vector<Start> steady, switching, sorted;
  std::vector<int> at;
  std::vector<std::uint32_t> ttnl;  // at m·K + L - 1
  std::vector<std::uint32_t> dens;  // density c, structure L, instant j, cell l (from 1) at ((c·K + L - 1)·instants + j - 1)·(cells + 2) + l - 1
  std::vector<std::uint32_t> hist;  // Y1 in structure L at instant j, cell l, at ((L - 1)·kInstants + j - 1)·kCells + l
};

// A chunk's moment sums in the layout of the run's YM, YD, YC, YQ, YX and YX2.
struct ExactChunkSums {
  std::vector<double> moments[6];
};

// The switching search of a linear model's trajectory TR from its structure and time, on DRAWS.
CounterDraws linear_search(const LinearRun& R, Trajectory& tr, CounterDraws draws);

// Whether a thread's room for the lanes can be had at all; where it cannot (a long grid of a large
// model), the one-at-a-time loop runs the model.
bool exact_lanes_fit(const ExactLanes& X);

// The trajectories FIRST .. FIRST + COUNT - 1 of the segment, their counts into W, their moment
// sums returned.
std::unique_ptr<ExactChunkSums> simulate_exact_chunk(const ExactLanes& X, ExactRoom& w, std::uint32_t first, int count);

// The counts of W's chunks added to SUMS.
void add_exact_counts(const ExactLanes& X, const ExactRoom& w, RunSums& sums);

}  // namespace rsmc::fast
