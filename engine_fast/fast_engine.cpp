#include "engine_fast/fast_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/instruction_sets.h"
#include "elementary/fast_normal.h"
#include "engine_fast/draws.h"
#include "engine_fast/fast_run.h"
#include "engine_fast/switches.h"
#include "engine_fast/vectors.h"
#include "engine_fast/workspace.h"
#include "output/console.h"
#include "random/philox.h"
#include "run/in_order.h"
#include "run/segments.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc {
namespace fast {
namespace {

class FastSegment {
 public:
  FastSegment(RunState& S, int threads, std::int64_t segment, std::int64_t first, int count, bool progress)
      : S_(S), run_(S, segment), threads_(thread_share(run_.grid, S.TABLES, threads)), first_(first), count_(count),
        chunks_((count + kFastChunk - 1) / kFastChunk), progress_(progress) {}

  void run() {
    // As many threads as have room for a workspace of their own.
    const std::vector<std::unique_ptr<Workspace>> spaces = for_threads_that_fit(threads_, [&](int n) {
      std::vector<std::unique_ptr<Workspace>> made;
      made.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) made.push_back(std::make_unique<Workspace>(run_.grid, S_.TABLES));
      return made;
    });
    const int threads = static_cast<int>(spaces.size());
    // A chunk's sums are added to the segment's in chunk order, whichever thread finished it.
    InOrder<std::unique_ptr<ChunkSums>> chunks(0, chunks_, 2 * threads, [this](std::int64_t c, std::unique_ptr<ChunkSums>& sums) {
      add(*sums);
      if (progress_) progress_lines(first_ + c * kFastChunk + 1, chunk_size(static_cast<int>(c)), progress_period(S_.NTRAJ));
    });
    chunks.run(threads, [&](int thread, std::int64_t c) {
      return std::make_unique<ChunkSums>(simulate_chunk(*spaces[thread], static_cast<int>(c)));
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
  template <bool IN_HALVES>
  void simulate_lanes_as(Workspace& w, int first, int count);
  void simulate_lanes_plain(Workspace& w, int first, int count);
  void simulate_lanes_avx2(Workspace& w, int first, int count);
  void simulate_lanes_avx512(Workspace& w, int first, int count);

  RunState& S_;
  const FastRun run_;
  const int threads_;
  const std::int64_t first_;
  const int count_;
  const int chunks_;
  const bool progress_;
};

// The chunk's trajectories FIRST .. FIRST + COUNT - 1 of the segment told apart by their first
// candidate instant, their switches found, all of them simulated into W's lane sums.
template <bool IN_HALVES>
[[gnu::always_inline]] inline void FastSegment::simulate_lanes_as(Workspace& w, int first, int count) {
  // The first candidate instant of eight trajectories at a time, from the initial structure at 0:
  // the others can only lie later, so a trajectory whose first lies beyond the grid never switches.
  const int L0 = run_.L0;
  const double VLL = run_.V(L0, L0);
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
      philox_lanes(n, 0, kSwitchUniforms, run_.key, 1, &words[v * 4 * kW]);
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
        if (T1[j] >= run_.grid.last()) {
          w.steady_n.push_back(n);
        } else {
          w.candidates.push_back({n,
                                  {static_cast<std::uint32_t>(word[j]), static_cast<std::uint32_t>(word[kW + j]),
                                   static_cast<std::uint32_t>(word[2 * kW + j]), static_cast<std::uint32_t>(word[3 * kW + j])},
                                  run_.grid.step_near(T1[j])});
        }
      }
    }
  }
  // The switching trajectories in the order of the steps of their first candidates, mostly their
  // first switches: the eight of a vector then switch at the same step, and its lanes share a
  // structure for most of the others, where they take no masks.
  w.at_step.assign(run_.grid.steps + 2, 0);
  for (const Candidate& c : w.candidates) ++w.at_step[c.step + 1];
  for (int k = 1; k <= run_.grid.steps + 1; ++k) w.at_step[k] += w.at_step[k - 1];
  w.switching_n.resize(w.candidates.size());
  w.switching_block.resize(w.candidates.size());
  for (const Candidate& c : w.candidates) {
    const int at = w.at_step[c.step]++;
    w.switching_n[at] = c.n;
    w.switching_block[at] = c.block;
  }
  for (std::size_t t = 0; t < w.switching_n.size(); ++t) {
    w.first_split.push_back(static_cast<int>(w.splits.size()));
    find_switches(run_, w, w.switching_n[t], w.switching_block[t]);
  }
  w.first_split.push_back(static_cast<int>(w.splits.size()));
  draw_split_normals(run_, w);

  const int whole = static_cast<int>(w.steady_n.size()) / (kGroup * kW) * (kGroup * kW);
  const int rest = static_cast<int>(w.steady_n.size()) - whole;
  const int switching = static_cast<int>(w.switching_n.size());
  if (run_.tables) {
    simulate_vectors<4, 4, true, IN_HALVES>(run_, w, w.steady_n.data(), whole, nullptr);
    simulate_vectors<4, 4, false, IN_HALVES>(run_, w, w.steady_n.data() + whole, rest, nullptr);
    simulate_vectors<4, 4, false, IN_HALVES>(run_, w, w.switching_n.data(), switching, w.first_split.data());
  } else {
    simulate_vectors<2, 2, true, IN_HALVES>(run_, w, w.steady_n.data(), whole, nullptr);
    simulate_vectors<2, 2, false, IN_HALVES>(run_, w, w.steady_n.data() + whole, rest, nullptr);
    simulate_vectors<2, 2, false, IN_HALVES>(run_, w, w.switching_n.data(), switching, w.first_split.data());
  }
}

// Where the processor's vectors hold four doubles (AVX2), the steps four lanes at a time and the
// normals eight.
[[gnu::flatten]] void FastSegment::simulate_lanes_plain(Workspace& w, int first, int count) {
  simulate_lanes_as<false>(w, first, count);
}

[[gnu::flatten]] RSMC_AVX2 void FastSegment::simulate_lanes_avx2(Workspace& w, int first, int count) {
  simulate_lanes_as<true>(w, first, count);
}

[[gnu::flatten]] RSMC_AVX512 void FastSegment::simulate_lanes_avx512(Workspace& w, int first, int count) {
  simulate_lanes_as<false>(w, first, count);
}

void FastSegment::simulate_lanes(Workspace& w, int first, int count) {
  static const auto form =
      widest_form(&FastSegment::simulate_lanes_avx512, &FastSegment::simulate_lanes_avx2, &FastSegment::simulate_lanes_plain);
  (this->*form)(w, first, count);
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
  const int points = run_.grid.points;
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
      if (s == run_.L0 - 1) t = t + w.steady;
      out.TTNL[s + kStructures * static_cast<std::size_t>(m)] = t;
    }
  }
  return out;
}

}  // namespace
}  // namespace fast


std::unique_ptr<RunState> simulate_fast_segment(const RunState& S, std::int64_t s, int threads, bool lines) {
  auto T = segment_state(S, s);
  fast::FastSegment(*T, threads, s, segment_first(S, s), segment_size(S, s), lines).run();
  return T;
}

void fast_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress) {
  // One segment after another on every thread: whole segments on threads of their own would each
  // take a thread's room of their own, tens of megabytes on a long grid.
  run_segments(S, threads, false, progress, simulate_fast_segment);
}

}  // namespace rsmc
