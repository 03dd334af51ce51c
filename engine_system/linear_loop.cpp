#include "engine_system/linear_loop.h"

#include "engine_system/linear_steps.h"
#include "output/console.h"
#include "random/noise.h"
#include "random/rnd128.h"

namespace rsmc {
namespace {

// The draws of the system's stream, in the order in which the trajectories make them.
struct StreamSource {
  u128 X;

  void begin_trajectory(int) {}
  double structure_uniform() { return rnd128_next(X); }
  void initial_normals(double* z, int n) { draw_sine_variates(X, z, n); }
  void search(const LinearRun& R, Trajectory& tr) {
    const auto intensity = [&R](int from, int to, double t) { return R.intensity(from, to, t); };
    X = switch_search_by(intensity, R.INTENS, R.V.data(), R.K, tr.L, tr.T, tr.L1, tr.T1, StreamDraws{X}, R.TOUT).X;
  }
  void step_normals(double* xi, int r, int, StepEnd) { draw_sine_variates(X, xi, r); }
};

}  // namespace

std::unique_ptr<RunState> simulate_linear_segment(const RunState& S, std::int64_t s, bool lines) {
  auto T = segment_state(S, s);
  const LinearRun R(*T);
  StreamSource source{state_of_digits(T->N0, T->N1, T->N2, T->N3, T->N4, T->N5, T->N6, T->N7, T->N8, T->N9)};
  const int size = segment_size(*T, s);
  for (std::int64_t c = 0; c < linear_chunks(size); ++c) {
    const int count = linear_chunk_size(size, c);
    linear_trajectories(R, *T, source, count, T->sums);
    if (lines) progress_lines(segment_first(*T, s) + c * kLinearChunk + 1, count);
  }
  digits_of_state(source.X, T->N0, T->N1, T->N2, T->N3, T->N4, T->N5, T->N6, T->N7, T->N8, T->N9);
  return T;
}

void linear_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress) {
  run_segments(S, threads, true, progress,
               [](const RunState& B, std::int64_t s, int, bool lines) { return simulate_linear_segment(B, s, lines); });
}

}  // namespace rsmc
