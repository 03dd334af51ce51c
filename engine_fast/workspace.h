#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine_fast/fast_engine.h"
#include "engine_fast/fast_run.h"
#include "random/philox.h"
#include "run/grid.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::fast {

// A grid step that holds switching instants: the Euler calls that end at them, each with the
// structure in force and a split normal of its own, then the call that closes the step.
struct SplitStep {
  int step;         // which grid step, from 0
  int first_piece;  // its calls up to the instants, in the chunk's pieces
  int pieces;
  int L_after;  // the structure in force at the step's end
};
struct Piece {
  double T;  // where the call starts
  double H;
  int L;
  int normal;  // which of the trajectory's split normals it takes
  double psi;  // that normal
};

// A trajectory that may switch inside the grid: the first block of its searches' uniforms, and
// about the step of its first candidate instant.
struct Candidate {
  std::uint32_t n;
  PhiloxCounter block;
  int step;
};

// A vector of eight doubles kept in memory: std::vector honours the alignment of a class, where it
// would drop that of a vector type (which the AVX-512 routines take to be 64 bytes).
struct alignas(64) Lane {
  D8 v;
};

// One thread's room for a chunk: its lane sums, its switching trajectories' steps, the noise of
// eight trajectories, and its histogram counts, which it keeps over all its chunks.
struct Workspace {
  Workspace(const Grid& grid, bool tables)
      : nc(tables ? 4 : 2), np(nc), blocks(blocks_of(grid)), acc(sums_of(grid, tables)),
        count(static_cast<std::size_t>(grid.points) * kStructures), words(static_cast<std::size_t>(blocks) * 4 * kW * kGroup),
        z(static_cast<std::size_t>(blocks) * 4 * kGroup) {
    // The room a chunk's trajectories usually take, had with the rest: a thread that cannot have
    // it is one fewer (see for_threads_that_fit) rather than one that runs out in a chunk.
    const std::size_t chunk = kFastChunk;
    steady_n.reserve(chunk);
    switching_n.reserve(chunk);
    candidates.reserve(chunk);
    switching_block.reserve(chunk);
    at_step.reserve(static_cast<std::size_t>(grid.steps) + 2);
    first_split.reserve(chunk + 1);
    splits.reserve(2 * chunk);
    pieces.reserve(2 * chunk);
  }

  static int blocks_of(const Grid& grid) { return (kInitialNormals + grid.steps + 3) / 4; }
  static std::size_t sums_of(const Grid& grid, bool tables) {
    return static_cast<std::size_t>(grid.points) * kStructures * (tables ? 16 : 4);
  }
  // What a thread's room takes, in bytes.
  static std::size_t bytes(const Grid& grid, bool tables) {
    const std::size_t blocks = static_cast<std::size_t>(blocks_of(grid));
    return (sums_of(grid, tables) + static_cast<std::size_t>(grid.points) * kStructures + blocks * 4 * kGroup) * sizeof(Lane) +
           blocks * 4 * kW * kGroup * sizeof(std::uint64_t) + sizeof(Workspace);
  }

  // The lane sums of structure s + 1 at grid point m (from 0): Y^(p+1) of component k at k·np + p.
  D8* sums_at(int m, int s) { return &acc[(static_cast<std::size_t>(m) * kStructures + s) * nc * np].v; }
  D8& sum(int m, int k, int s, int p) { return sums_at(m, s)[k * np + p]; }
  // Normal q of the trajectories of vector v of a group.
  D8& normal(int q, int v) { return z[static_cast<std::size_t>(q) * kGroup + v].v; }

  int nc;      // components simulated
  int np;      // powers summed
  int blocks;  // grid-domain blocks of a trajectory
  std::vector<Lane> acc;    // the lane sums, at sums_at
  std::vector<Lane> count;  // the lane counts of the trajectories in structure s + 1 at grid point m
  double steady = 0.0;    // trajectories that never switch, in the initial structure throughout
  std::vector<std::uint64_t> words;
  std::vector<Lane> z;  // the grid-domain normals of a group's trajectories, at normal(q, v)
  std::vector<std::uint32_t> steady_n, switching_n;
  // The switching ones as they come, and the first block of their searches' uniforms in their
  // order in switching_n.
  std::vector<Candidate> candidates;
  std::vector<PhiloxCounter> switching_block;
  std::vector<int> at_step;  // the counting sort's places in switching_n, step by step
  std::vector<int> first_split;  // where each switching trajectory's split steps start, and a last end
  std::vector<SplitStep> splits;
  std::vector<Piece> pieces;
  // The histogram counts of the thread's chunks: of component k + 1 in structure s + 1 at instant
  // j, cell l + 1, at cell(j, k, s, l). Exact: no cell of a segment can count more than 2^32.
  std::vector<std::uint32_t> cells = std::vector<std::uint32_t>(static_cast<std::size_t>(kInstants) * kComponents * kStructures * kCells);
  static std::size_t cell(int j, int k, int s, int l) {
    return ((static_cast<std::size_t>(j - 1) * kComponents + k) * kStructures + s) * kCells + l;
  }
};

// The chunk's sums after its lanes are added up: YM, YD (YC, YQ) and TTNL in the run's layout.
struct ChunkSums {
  std::vector<double> powers[4];
  std::vector<double> TTNL;
};

// THREADS, or fewer where their room would take more than kMostRoom: on a long grid a thread's lane
// sums take megabytes (31 MB at 10^4 steps with the tables). The threads change no byte.
constexpr std::size_t kMostRoom = std::size_t{256} << 20;

inline int thread_share(const Grid& grid, bool tables, int threads) {
  return static_cast<int>(
      std::clamp<std::size_t>(kMostRoom / Workspace::bytes(grid, tables), 1, static_cast<std::size_t>(std::max(threads, 1))));
}

}  // namespace rsmc::fast

#pragma GCC diagnostic pop
