#include "engine_fast/fast_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/instruction_sets.h"
#include "elementary/angle_sum.h"
#include "elementary/fast_normal.h"
#include "elementary/lane_bits.h"
#include "model/pus_vy.h"
#include "output/console.h"
#include "random/philox.h"
#include "run/in_order.h"
#include "run/segments.h"
#include "run/grid.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc {
namespace {

using lanes::D8;
using lanes::I8;
constexpr int kW = kPhiloxLanes;
constexpr int kGroup = 4;  // vectors of eight trajectories stepped side by side

// The counters' third word: which of a trajectory's sequences a draw belongs to.
enum Domain : std::uint32_t { kGridNormals = 0, kSwitchUniforms = 1, kSplitNormals = 2 };
// A trajectory's grid-domain normals: four for the initial state, then one for each grid step.
constexpr int kInitialNormals = 4;

PhiloxKey key_of(const RunState& S, std::int64_t segment) { return {S.KSTREAM, static_cast<std::uint32_t>(segment)}; }

// The uniform (a·2^21 + b/2^11 + 1)/2^53 in (0, 1] of the words a and b (integer lanes beside V,
// as Philox leaves them), every step exact.
template <class V>
V uniform_of(const typename IntLanes<V>::type& a, const typename IntLanes<V>::type& b) {
  const V high = double_of<V>(a | 0x4330000000000000) - 0x1p52;
  const V low = double_of<V>((b >> 11) | 0x4330000000000000) - 0x1p52;
  return ((high * 0x1p21 + low) + 1.0) * 0x1p-53;
}

// The switching searches' uniforms of trajectory n: draw i is the first or second half of block i/2.
// A candidate at or beyond the grid's end can bring no switch into the run, and every later one
// lies later still: the search ends there, and the draws it would have made are never used.
struct CounterDraws {
  PhiloxKey key;
  std::uint32_t n;
  double grid_end;
  PhiloxCounter block;  // block 0 to begin with, which the engine has drawn already
  std::uint32_t next = 0;

  bool past(double T1) const { return T1 >= grid_end; }

  double uniform() {
    const std::uint32_t i = next++;
    if (i % 2 == 0 && i > 0) block = philox4x32_10({n, i / 2, kSwitchUniforms, 0}, key);
    return uniform_of<double>(block[2 * (i % 2)], block[2 * (i % 2) + 1]);
  }
  static double log(double u) { return lanes::fast_log(u); }
};

// The normals of trajectory n's Euler calls that end at a switching instant, the c-th of them
// from block c/4: the sine and cosine variates of its two pairs.
double split_normal(PhiloxKey key, std::uint32_t n, int c) {
  const PhiloxCounter w = philox4x32_10({n, static_cast<std::uint32_t>(c / 4), kSplitNormals, 0}, key);
  double sine, cosine;
  lanes::box_muller_words<double>(w[c % 4 / 2 * 2], w[c % 4 / 2 * 2 + 1], sine, cosine);
  return c % 2 == 0 ? sine : cosine;
}

// The forcing of structure L at time t in step k of GRID, from the cosine and sine of the step's
// start: t - T[k] lies within H0.
double forcing_in_step(const Grid& grid, int L, int k, double t) {
  if (grid.H0 > 0.1) return forcing(grid.model, L, std::cos(t), std::sin(t));
  double c, s;
  cos_sin_plus(grid.cos_T[k], grid.sin_T[k], t - grid.T[k], c, s);
  return forcing(grid.model, L, c, s);
}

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

// The cell of the histogram edges E (kCells + 1 of them, increasing) that holds V, from 0; -1 for
// none. GUESS, V's place in proportion to the range, is corrected by the stored edges.
int cell_of(const double (&e)[kCells + 1], double V, double guess) {
  if (!(e[0] <= V && V < e[kCells])) return -1;
  int j = static_cast<int>(guess);
  j = std::clamp(j, 0, kCells - 1);
  while (V < e[j]) --j;
  while (!(V < e[j + 1])) ++j;
  return j;
}

// An Euler call of length H with the forcing g and the noise psi, on the components the run
// simulates: Y1 and Y2, or all four. D is double or a vector of eight trajectories.
template <int NC, class D>
[[gnu::always_inline]] inline void euler(const Model& model, D (&Y)[4], double H, double SH, const D& g,
                                         const D& psi) {
  const D F2 = (0.0 - Y[0]) + g;
  Y[0] = Y[0] + H * Y[1];
  Y[1] = (Y[1] + H * F2) + (SH * model.noise2) * psi;
  if constexpr (NC == 4) {
    const D F4 = (0.0 - Y[2]) + g;
    Y[2] = Y[2] + H * Y[3];
    Y[3] = (Y[3] + H * F4) + (SH * model.noise4) * psi;
  }
}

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
        z(static_cast<std::size_t>(blocks) * 4 * kGroup) {}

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

int thread_share(const Grid& grid, bool tables, int threads) {
  return static_cast<int>(
      std::clamp<std::size_t>(kMostRoom / Workspace::bytes(grid, tables), 1, static_cast<std::size_t>(std::max(threads, 1))));
}

class FastSegment {
 public:
  FastSegment(RunState& S, int threads, std::int64_t segment, std::int64_t first, int count, bool progress)
      : S_(S), grid_(S), cells_(S), key_(key_of(S, segment)), threads_(thread_share(grid_, S.TABLES, threads)), first_(first), count_(count),
        chunks_((count + kFastChunk - 1) / kFastChunk), progress_(progress) {}

  void run() {
    std::vector<std::unique_ptr<Workspace>> spaces;
    for (int i = 0; i < threads_; ++i) spaces.push_back(std::make_unique<Workspace>(grid_, S_.TABLES));
    // A chunk's sums are added to the segment's in chunk order, whichever thread finished it.
    InOrder<std::unique_ptr<ChunkSums>> chunks(0, chunks_, 2 * threads_, [this](std::int64_t c, std::unique_ptr<ChunkSums>& sums) {
      add(*sums);
      if (progress_) progress_lines(first_ + c * kFastChunk + 1, chunk_size(static_cast<int>(c)));
    });
    on_threads(threads_, [&](int thread) {
      while (const std::optional<std::int64_t> c = chunks.take())
        chunks.finished(*c, std::make_unique<ChunkSums>(simulate_chunk(*spaces[thread], static_cast<int>(*c))));
    });
    // The histogram counts are exact integers: the threads' add up in any order.
    for (const auto& w : spaces)
      for (int j = 1; j <= kInstants; ++j)
        for (int k = 0; k < kComponents; ++k)
          for (int s = 0; s < kStructures; ++s)
            for (int l = 0; l < kCells; ++l) {
              double& p = S_.sums.P(k + 1, s + 1, j, l + 1);
              p = p + w->cells[Workspace::cell(j, k, s, l)];
            }
    for (int k = 1; k <= kComponents; ++k)
      for (int j = 1; j <= kInstants; ++j)
        for (int l = 1; l <= kCells; ++l) {
          double all = 0.0;
          for (int s = 1; s <= kStructures; ++s) all = all + S_.sums.P(k, s, j, l);
          S_.sums.P(k, kSlots, j, l) = all;
        }
  }

 private:
  int chunk_size(int c) const { return std::min(kFastChunk, count_ - c * kFastChunk); }

  void add(const ChunkSums& c) {
    Sized<double, 3>* to[4] = {&S_.sums.YM, &S_.sums.YD, &S_.sums.YC, &S_.sums.YQ};
    for (int p = 0; p < 4; ++p)
      for (std::size_t i = 0; i < c.powers[p].size(); ++i) to[p]->data[i] = to[p]->data[i] + c.powers[p][i];
    for (std::size_t i = 0; i < c.TTNL.size(); ++i) S_.sums.TTNL.data[i] = S_.sums.TTNL.data[i] + c.TTNL[i];
  }

  ChunkSums simulate_chunk(Workspace& w, int c);
  void simulate_lanes(Workspace& w, int first, int count);
  void find_switches(Workspace& w, std::uint32_t n, const PhiloxCounter& first_block);
  void draw_split_normals(Workspace& w);
  template <int NC, int NP, bool kSteady>
  void simulate_vectors(Workspace& w, const std::uint32_t* n, int count, const int* first_split);

  RunState& S_;
  const Grid grid_;
  const Cells cells_;
  const PhiloxKey key_;
  const int threads_;
  const std::int64_t first_;
  const int count_;
  const int chunks_;
  const bool progress_;
};

// The switches of trajectory n, drawn as the plain loop would meet them, into the split steps and
// pieces of the chunk.
void FastSegment::find_switches(Workspace& w, std::uint32_t n, const PhiloxCounter& first_block) {
  const Model& model = S_.model;
  CounterDraws draws{key_, n, grid_.last(), first_block};
  int L = model.initial_structure, L1 = 1;
  int normals = 0;
  double T1;
  draws = switch_search(model, S_.INTENS, S_.V.data, kStructures, L, 0.0, L1, T1, draws, S_.TOUT);
  for (int k = grid_.step_holding(T1, 0); k < grid_.steps; k = grid_.step_holding(T1, k + 1)) {
    SplitStep split{k, static_cast<int>(w.pieces.size()), 0, 0};
    double T = grid_.T[k];
    const double TE = grid_.end[k];
    do {
      const double H = T1 - T;
      w.pieces.push_back({T, H, L, normals++, 0.0});
      ++split.pieces;
      T = T + H;
      L = L1;
      draws = switch_search(model, S_.INTENS, S_.V.data, kStructures, L, T, L1, T1, draws, S_.TOUT);
    } while (T1 < TE);
    split.L_after = L;
    w.splits.push_back(split);
  }
}

// The normals of the switching trajectories' pieces: the first four of each trajectory (block 0)
// for eight trajectories at a time, the rare later ones one by one.
void FastSegment::draw_split_normals(Workspace& w) {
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
    philox_lanes(n, 0, kSplitNormals, key_, 1, words);
    I8 word[4];
    std::memcpy(word, words, sizeof word);
    D8 z[4];
    lanes::box_muller_words<D8>(word[0], word[1], z[0], z[1]);
    lanes::box_muller_words<D8>(word[2], word[3], z[2], z[3]);
    for (int j = 0; j < kW && t0 + j < switching; ++j) {
      const auto [a, b] = pieces_of(t0 + j);
      for (int q = a; q < b; ++q) {
        Piece& piece = w.pieces[q];
        piece.psi = piece.normal < 4 ? z[piece.normal][j] : split_normal(key_, n[j], piece.normal);
      }
    }
  }
}

// The chunk's trajectories FIRST .. FIRST + COUNT - 1 of the segment told apart by their first
// candidate instant, their switches found, all of them simulated into W's lane sums.
RSMC_WITH_AVX512_AVX2 [[gnu::flatten]] void FastSegment::simulate_lanes(Workspace& w, int first, int count) {
  // The first candidate instant of eight trajectories at a time, from the initial structure at 0:
  // the others can only lie later, so a trajectory whose first lies beyond the grid never switches.
  const int L0 = S_.model.initial_structure;
  const double VLL = S_.V(L0, L0);
  if (VLL == 0.0) {
    for (int t = 0; t < count; ++t) w.steady_n.push_back(static_cast<std::uint32_t>(first + t));
  }
  // Several vectors' blocks drawn before their instants are worked out, which overlap.
  constexpr int kAhead = 8;
  for (int g0 = 0; g0 < count && VLL != 0.0; g0 += kAhead * kW) {
    const int vectors = std::min(kAhead, (count - g0 + kW - 1) / kW);
    std::uint64_t words[kAhead * 4 * kW];
    for (int v = 0; v < vectors; ++v) {
      std::uint32_t n[kW];
      for (int j = 0; j < kW; ++j) n[j] = static_cast<std::uint32_t>(first + g0 + v * kW + j);
      philox_lanes(n, 0, kSwitchUniforms, key_, 1, &words[v * 4 * kW]);
    }
    for (int v = 0; v < vectors; ++v) {
      const std::uint64_t* word = &words[v * 4 * kW];
      I8 a, b;
      std::memcpy(&a, &word[0], sizeof a);
      std::memcpy(&b, &word[kW], sizeof b);
      const D8 T1 = 0.0 + (0.0 - lanes::fast_log(uniform_of<D8>(a, b)) / VLL);
      const int lanes = std::min(kW, count - g0 - v * kW);
      for (int j = 0; j < lanes; ++j) {
        const auto n = static_cast<std::uint32_t>(first + g0 + v * kW + j);
        if (T1[j] >= grid_.last()) {
          w.steady_n.push_back(n);
        } else {
          w.candidates.push_back({n,
                                  {static_cast<std::uint32_t>(word[j]), static_cast<std::uint32_t>(word[kW + j]),
                                   static_cast<std::uint32_t>(word[2 * kW + j]), static_cast<std::uint32_t>(word[3 * kW + j])},
                                  grid_.step_near(T1[j])});
        }
      }
    }
  }
  // The switching trajectories in the order of the steps of their first candidates, mostly their
  // first switches: the eight of a vector then switch at the same step, and its lanes share a
  // structure for most of the others, where they take no masks.
  w.at_step.assign(grid_.steps + 2, 0);
  for (const Candidate& c : w.candidates) ++w.at_step[c.step + 1];
  for (int k = 1; k <= grid_.steps + 1; ++k) w.at_step[k] += w.at_step[k - 1];
  w.switching_n.resize(w.candidates.size());
  w.switching_block.resize(w.candidates.size());
  for (const Candidate& c : w.candidates) {
    const int at = w.at_step[c.step]++;
    w.switching_n[at] = c.n;
    w.switching_block[at] = c.block;
  }
  for (std::size_t t = 0; t < w.switching_n.size(); ++t) {
    w.first_split.push_back(static_cast<int>(w.splits.size()));
    find_switches(w, w.switching_n[t], w.switching_block[t]);
  }
  w.first_split.push_back(static_cast<int>(w.splits.size()));
  draw_split_normals(w);

  const int whole = static_cast<int>(w.steady_n.size()) / (kGroup * kW) * (kGroup * kW);
  const int rest = static_cast<int>(w.steady_n.size()) - whole;
  const int switching = static_cast<int>(w.switching_n.size());
  if (S_.TABLES) {
    simulate_vectors<4, 4, true>(w, w.steady_n.data(), whole, nullptr);
    simulate_vectors<4, 4, false>(w, w.steady_n.data() + whole, rest, nullptr);
    simulate_vectors<4, 4, false>(w, w.switching_n.data(), switching, w.first_split.data());
  } else {
    simulate_vectors<2, 2, true>(w, w.steady_n.data(), whole, nullptr);
    simulate_vectors<2, 2, false>(w, w.steady_n.data() + whole, rest, nullptr);
    simulate_vectors<2, 2, false>(w, w.switching_n.data(), switching, w.first_split.data());
  }

}

ChunkSums FastSegment::simulate_chunk(Workspace& w, int c) {
  const int first = c * kFastChunk;
  const int count = chunk_size(c);
  std::fill(w.acc.begin(), w.acc.end(), Lane{});
  std::fill(w.count.begin(), w.count.end(), Lane{});
  w.steady = 0.0;
  w.steady_n.clear();
  w.switching_n.clear();
  w.candidates.clear();
  w.first_split.clear();
  w.splits.clear();
  w.pieces.clear();

  simulate_lanes(w, first, count);

  // The lanes added up in lane order; the slot of all structures is the structures' sums added.
  ChunkSums out;
  const int points = grid_.points;
  for (int p = 0; p < w.np; ++p) out.powers[p].assign(static_cast<std::size_t>(kComponents) * kSlots * points, 0.0);
  out.TTNL.assign(static_cast<std::size_t>(kStructures) * points, 0.0);
  for (int m = 0; m < points; ++m) {
    for (int k = 0; k < w.nc; ++k)
      for (int p = 0; p < w.np; ++p) {
        double all = 0.0;
        for (int s = 0; s < kStructures; ++s) {
          const D8& v = w.sum(m, k, s, p);
          double t = v[0];
          for (int j = 1; j < kW; ++j) t = t + v[j];
          out.powers[p][k + kComponents * (s + kSlots * static_cast<std::size_t>(m))] = t;
          all = all + t;
        }
        out.powers[p][k + kComponents * (kStructures + kSlots * static_cast<std::size_t>(m))] = all;
      }
    for (int s = 0; s < kStructures; ++s) {
      const D8& v = w.count[static_cast<std::size_t>(m) * kStructures + s].v;
      double t = v[0];
      for (int j = 1; j < kW; ++j) t = t + v[j];
      if (s == S_.model.initial_structure - 1) t = t + w.steady;
      out.TTNL[s + kStructures * static_cast<std::size_t>(m)] = t;
    }
  }
  return out;
}

// The trajectories N[0..COUNT-1], kGroup vectors of eight at a time: their grid-domain normals,
// the initial state, the grid steps, the sums at every grid point and the histograms at the
// instants. Within a trajectory each step waits for the one before; the vectors side by side
// overlap. kSteady: every lane holds a trajectory that never switches, all in the initial
// structure; otherwise a lane may be empty (structure 0) or hold a switching trajectory, whose
// split steps are taken lane by lane.
template <int NC, int NP, bool kSteady>
[[gnu::always_inline]] inline void FastSegment::simulate_vectors(Workspace& w, const std::uint32_t* N, int count,
                                                                 const int* first_split) {
  const Model& model = S_.model;
  const int L0 = model.initial_structure;
  const int steps = grid_.steps;
  constexpr int NH = NC == 4 ? 4 : 1;  // components in the histograms
  constexpr int G = kGroup;
  for (int g0 = 0; g0 < count; g0 += G * kW) {
    int lanes[G];
    std::uint32_t n[G][kW];
    for (int v = 0; v < G; ++v) {
      lanes[v] = std::clamp(count - g0 - v * kW, 0, kW);
      for (int j = 0; j < kW; ++j) n[v][j] = N[lanes[v] == 0 ? g0 : g0 + v * kW + std::min(j, lanes[v] - 1)];
      std::uint64_t* words = &w.words[static_cast<std::size_t>(v) * w.blocks * 4 * kW];
      philox_lanes(n[v], 0, kGridNormals, key_, w.blocks, words);
      for (int b = 0; b < w.blocks; ++b) {
        I8 word[4];
        std::memcpy(word, &words[static_cast<std::size_t>(b) * 4 * kW], sizeof word);
        lanes::box_muller_words<D8>(word[0], word[1], w.normal(4 * b, v), w.normal(4 * b + 1, v));
        lanes::box_muller_words<D8>(word[2], word[3], w.normal(4 * b + 2, v), w.normal(4 * b + 3, v));
      }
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
    const auto find_same = [&](int v) {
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
    const auto add_powers = [&](D8* sums, int v) {
      for (int k = 0; k < NC; ++k) {
        const D8 yy = Y[v][k] * Y[v][k];
        sums[k * NP] += Y[v][k];
        sums[k * NP + 1] += yy;
        if constexpr (NP == 4) {
          sums[k * NP + 2] += yy * Y[v][k];
          sums[k * NP + 3] += yy * yy;
        }
      }
    };
    // The record of the state at grid point m (from 0) into the lane sums and the histograms.
    const auto record = [&](int m) {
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
              sums[k * NP] += double_of<D8>(bits_of(Y[v][k]) & in);
              sums[k * NP + 1] += double_of<D8>(bits_of(yy) & in);
              if constexpr (NP == 4) {
                sums[k * NP + 2] += double_of<D8>(bits_of(yy * Y[v][k]) & in);
                sums[k * NP + 3] += double_of<D8>(bits_of(yy * yy) & in);
              }
            }
          }
        }
      }
      if (const int j = cells_.instant[m + 1]; j != 0)
        for (int v = 0; v < G; ++v)
          for (int k = 0; k < NH; ++k) {
            const D8 guess = (Y[v][k] - cells_.edges[k][0]) * cells_.cells_per_unit[k];
            for (int t = 0; t < lanes[v]; ++t)
              if (const int l = cell_of(cells_.edges[k], Y[v][k][t], guess[t]); l >= 0)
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
      const double* gk = grid_.forcing_of_step(k);
      for (int v = 0; v < G; ++v) {
        const D8 psi = w.normal(kInitialNormals + k, v);
        if constexpr (kSteady) {
          euler<NC>(model, Y[v], grid_.H0, grid_.sqrt_h0, D8{} + gk[L0 - 1], psi);
        } else if (same[v] != 0) {
          euler<NC>(model, Y[v], grid_.H0, grid_.sqrt_h0, D8{} + gk[same[v] - 1], psi);
        } else {
          const I8 one = L[v] == 1, two = L[v] == 2;
          const D8 g = double_of<D8>((bits_of(D8{} + gk[0]) & one) | (bits_of(D8{} + gk[1]) & two) |
                                     (bits_of(D8{} + gk[2]) & ~(one | two)));
          euler<NC>(model, Y[v], grid_.H0, grid_.sqrt_h0, g, psi);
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
                double T = grid_.T[k];
                for (int q = 0; q < split.pieces; ++q) {
                  const Piece& piece = w.pieces[split.first_piece + q];
                  // The first call starts at the grid point, whose forcing is known.
                  const double gp = q == 0 ? gk[piece.L - 1] : forcing_in_step(grid_, piece.L, k, piece.T);
                  euler<NC>(model, y, piece.H, std::sqrt(piece.H), gp, piece.psi);
                  T = piece.T + piece.H;
                }
                const int La = split.L_after;
                const double H = grid_.end[k] - T;
                euler<NC>(model, y, H, std::sqrt(H), forcing_in_step(grid_, La, k, T),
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

}  // namespace

std::unique_ptr<RunState> simulate_fast_segment(const RunState& S, std::int64_t s, int threads, bool lines) {
  auto T = segment_state(S, s);
  FastSegment(*T, threads, s, segment_first(S, s), segment_size(S, s), lines).run();
  return T;
}

void fast_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress) {
  // One segment after another on every thread: whole segments on threads of their own would each
  // take a thread's room of their own, tens of megabytes on a long grid.
  run_segments(S, threads, false, progress, simulate_fast_segment);
}

}  // namespace rsmc
