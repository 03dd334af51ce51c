#include "engine_fast/linear_fast.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine_fast/draws.h"
#include "engine_fast/exact_lanes.h"
#include "engine_fast/fast_run.h"
#include "engine_system/linear_steps.h"
#include "output/console.h"
#include "run/in_order.h"

namespace rsmc {
namespace {

using fast::CounterDraws;

// The trajectories of a chunk, the unit of work: a segment's sums are its chunks', each formed in
// trajectory order from zero and added in chunk order, whichever thread simulated which chunk.
constexpr int kChunk = 4096;

// The normals of one domain of trajectory n, block by block: normal c is variate c mod 4 of block
// c div 4, each block's four formed once.
class BlockNormals {
 public:
  explicit BlockNormals(std::uint32_t domain) : domain_(domain) {}
  void begin(std::uint32_t n) { n_ = n, block_ = kNone; }
  double operator()(PhiloxKey key, std::uint32_t c) {
    if (c / 4 != block_) {
      block_ = c / 4;
      const PhiloxCounter w = philox4x32_10({n_, block_, domain_, 0}, key);
      lanes::normal_pair(w[0], w[1], normal_[0], normal_[1]);
      lanes::normal_pair(w[2], w[3], normal_[2], normal_[3]);
    }
    return normal_[c % 4];
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::uint32_t domain_;
  std::uint32_t n_ = 0;
  std::uint32_t block_ = kNone;
  double normal_[4] = {};
};

// The draws of trajectory FIRST + t of a segment, where the chunk's trajectory t begins.
struct CounterSource {
  PhiloxKey key;
  std::uint32_t first;
  int n_components;
  int stride;  // grid normals per grid step
  double grid_end;
  std::uint32_t n = 0;
  std::uint32_t split = 0;
  CounterDraws draws{};
  BlockNormals grid_normal{fast::kGridNormals};
  BlockNormals split_normal{fast::kSplitNormals};

  void begin_trajectory(int t) {
    n = first + static_cast<std::uint32_t>(t);
    split = 0;
    grid_normal.begin(n);
    split_normal.begin(n);
    draws = CounterDraws{key, n, grid_end, philox4x32_10({n, 0, fast::kSwitchUniforms, 0}, key)};
  }
  double structure_uniform() {
    const PhiloxCounter w = philox4x32_10({n, 0, fast::kInitialStructure, 0}, key);
    return fast::uniform_of<double>(w[0], w[1]);
  }
  void initial_normals(double* z, int count) {
    for (int i = 0; i < count; ++i) z[i] = grid_normal(key, static_cast<std::uint32_t>(i));
  }
  void search(const LinearRun& R, Trajectory& tr) { draws = fast::linear_search(R, tr, draws); }
  void step_normals(const LinearRun&, double* xi, int count, const Trajectory& tr, StepEnd end) {
    const std::uint32_t q = static_cast<std::uint32_t>(n_components + (tr.JJ - 2) * stride);
    for (int j = 0; j < count; ++j)
      xi[j] = end == StepEnd::grid_point ? grid_normal(key, q + static_cast<std::uint32_t>(j)) : split_normal(key, split++);
  }
};

// The segment's SIZE trajectories from FIRST under the exact scheme, eight to a vector, into T's
// sums: each chunk's moments added in chunk order, the threads' counts at the end.
void simulate_exact_lanes(const fast::ExactLanes& X, RunState& T, int size, std::int64_t first, int threads, bool lines) {
  const int share = static_cast<int>(std::clamp<std::size_t>(fast::kMostRoom / X.room(), 1, static_cast<std::size_t>(std::max(threads, 1))));
  const auto rooms = for_threads_that_fit(share, [&](int count) {
    std::vector<std::unique_ptr<fast::ExactRoom>> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) made.push_back(std::make_unique<fast::ExactRoom>(X));
    return made;
  });
  const int used = static_cast<int>(rooms.size());
  Sized<double, 3>* const to[6] = {&T.sums.YM, &T.sums.YD, &T.sums.YC, &T.sums.YQ, &T.sums.YX, &T.sums.YX2};
  InOrder<std::unique_ptr<fast::ExactChunkSums>> chunks(
      0, chunk_count(size, fast::kExactChunk), 2 * used, [&](std::int64_t c, std::unique_ptr<fast::ExactChunkSums>& sums) {
        for (int p = 0; p < 6; ++p)
          for (std::size_t i = 0; i < sums->moments[p].size(); ++i) to[p]->data[i] = to[p]->data[i] + sums->moments[p][i];
        if (lines) progress_lines(first + c * fast::kExactChunk + 1, chunk_size(size, c, fast::kExactChunk), progress_period(T.NTRAJ));
      });
  chunks.run(used, [&](int thread, std::int64_t c) {
    return fast::simulate_exact_chunk(X, *rooms[static_cast<std::size_t>(thread)], static_cast<std::uint32_t>(c * fast::kExactChunk),
                                      chunk_size(size, c, fast::kExactChunk));
  });
  for (const auto& w : rooms) fast::add_exact_counts(X, *w, T.sums);
}

// The segment's SIZE trajectories from FIRST one after another, chunk by chunk, into T's sums.
void simulate_one_at_a_time(const LinearRun& R, RunState& T, std::int64_t s, int size, std::int64_t first, int threads,
                            bool lines) {
  InOrder<std::unique_ptr<RunSums>> chunks(0, chunk_count(size, kChunk), 2 * threads,
                                           [&](std::int64_t c, std::unique_ptr<RunSums>& sums) {
                                             T.sums += *sums;
                                             if (lines) progress_lines(first + c * kChunk + 1, chunk_size(size, c, kChunk), progress_period(T.NTRAJ));
                                           });
  chunks.run_giving_back(threads, [&](int, std::int64_t c) {
    CounterSource source{fast::key_of(T, s), static_cast<std::uint32_t>(c * kChunk), R.n, R.stride, R.grid_end};
    std::unique_ptr<RunSums> sums = linear_sums(T);
    SumsSink sink{R, *sums};
    linear_trajectories(R, T, source, chunk_size(size, c, kChunk), sink);
    return sums;
  });
}

}  // namespace

std::unique_ptr<RunState> simulate_linear_fast_segment(const RunState& S, std::int64_t s, int threads, bool lines) {
  auto T = segment_state(S, s);
  const LinearRun R(*T);
  const int size = segment_size(*T, s);
  const std::int64_t first = segment_first(*T, s);
  if (R.scheme == Scheme::exact) {
    const fast::ExactLanes X(R, fast::key_of(*T, s));
    if (fast::exact_lanes_fit(X)) {
      simulate_exact_lanes(X, *T, size, first, threads, lines);
      return T;
    }
  }
  simulate_one_at_a_time(R, *T, s, size, first, threads, lines);
  return T;
}

std::unique_ptr<RunState> simulate_linear_fast_segment_alone(const RunState& S, std::int64_t s, int threads) {
  auto T = segment_state(S, s);
  const LinearRun R(*T);
  simulate_one_at_a_time(R, *T, s, segment_size(*T, s), segment_first(*T, s), threads, false);
  return T;
}

void linear_fast_loop(RunState& S, int threads, const SegmentProgress& progress) {
  // Whole segments on threads of their own, unless the exact scheme's lanes of as many threads
  // would take more room than the threads of one segment share.
  const bool across = S.SCHEME != Scheme::exact || [&] {
    const LinearRun R(S);
    return fast::ExactLanes(R, {}).room() * static_cast<std::size_t>(std::max(threads, 1)) <= fast::kMostRoom;
  }();
  run_segments(S, threads, across, progress, [](const RunState& B, std::int64_t s, int threads_each, bool lines) {
    return simulate_linear_fast_segment(B, s, threads_each, lines);
  });
}

}  // namespace rsmc
