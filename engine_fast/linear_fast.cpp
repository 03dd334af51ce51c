#include "engine_fast/linear_fast.h"

#include <limits>

#include "engine_fast/draws.h"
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

// The domain of the uniform that chooses a trajectory's initial structure.
constexpr std::uint32_t kInitialStructure = 3;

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
      lanes::box_muller_words<double>(w[0], w[1], normal_[0], normal_[1]);
      lanes::box_muller_words<double>(w[2], w[3], normal_[2], normal_[3]);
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
    const PhiloxCounter w = philox4x32_10({n, 0, kInitialStructure, 0}, key);
    return fast::uniform_of<double>(w[0], w[1]);
  }
  void initial_normals(double* z, int count) {
    for (int i = 0; i < count; ++i) z[i] = grid_normal(key, static_cast<std::uint32_t>(i));
  }
  void search(const LinearRun& R, Trajectory& tr) {
    const auto intensity = [&R](int from, int to, double t) { return R.intensity(from, to, t); };
    draws = switch_search_by(intensity, R.INTENS, R.V.data(), R.K, tr.L, tr.T, tr.L1, tr.T1, draws, R.TOUT);
  }
  void step_normals(const LinearRun&, double* xi, int count, const Trajectory& tr, StepEnd end) {
    const std::uint32_t q = static_cast<std::uint32_t>(n_components + (tr.JJ - 2) * stride);
    for (int j = 0; j < count; ++j)
      xi[j] = end == StepEnd::grid_point ? grid_normal(key, q + static_cast<std::uint32_t>(j)) : split_normal(key, split++);
  }
};

}  // namespace

std::unique_ptr<RunState> simulate_linear_fast_segment(const RunState& S, std::int64_t s, int threads, bool lines) {
  auto T = segment_state(S, s);
  const LinearRun R(*T);
  const int size = segment_size(*T, s);
  const std::int64_t first = segment_first(*T, s);
  InOrder<std::unique_ptr<RunSums>> chunks(0, chunk_count(size, kChunk), 2 * threads,
                                           [&](std::int64_t c, std::unique_ptr<RunSums>& sums) {
                                             T->sums += *sums;
                                             if (lines) progress_lines(first + c * kChunk + 1, chunk_size(size, c, kChunk), progress_period(T->NTRAJ));
                                           });
  chunks.run_giving_back(threads, [&](int, std::int64_t c) {
    CounterSource source{fast::key_of(*T, s), static_cast<std::uint32_t>(c * kChunk), R.n, R.stride, R.grid_end};
    std::unique_ptr<RunSums> sums = linear_sums(*T);
    SumsSink sink{R, *sums};
    linear_trajectories(R, *T, source, chunk_size(size, c, kChunk), sink);
    return sums;
  });
  return T;
}

void linear_fast_loop(RunState& S, int threads, const SegmentProgress& progress) {
  run_segments(S, threads, true, progress, [](const RunState& B, std::int64_t s, int threads_each, bool lines) {
    return simulate_linear_fast_segment(B, s, threads_each, lines);
  });
}

}  // namespace rsmc
