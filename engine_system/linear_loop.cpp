#include "engine_system/linear_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/instruction_sets.h"
#include "engine_system/linear_steps.h"
#include "run/in_order.h"
#include "output/console.h"
#include "random/noise.h"
#include "random/rnd128.h"

namespace rsmc {
namespace {

// The draws of the system's stream, in the order in which the trajectories make them. The normals
// of the calls up to a trajectory's next switching search follow one another on the stream, and
// are drawn together as the first of those calls asks for its own; a draw of another kind sets
// the stream where the normals handed out end, should any drawn ahead be left.
struct StreamSource {
  static constexpr int kAhead = 256;

  explicit StreamSource(u128 X) : X(X) {}

  void begin_trajectory(int) {}
  double structure_uniform() {
    settle();
    return rnd128_next(X);
  }
  void initial_normals(double* z, int n) {
    settle();
    draw_sine_variates(X, z, n);
  }
  void search(const LinearRun& R, Trajectory& tr) {
    settle();
    const auto intensity = [&R](int from, int to, double t) { return R.intensity(from, to, t); };
    X = switch_search_by(intensity, R.INTENS, R.V.data(), R.K, tr.L, tr.T, tr.L1, tr.T1, StreamDraws{X}, R.TOUT).X;
  }
  void step_normals(const LinearRun& R, double* xi, int count, const Trajectory& tr, StepEnd end) {
    if (held - taken < count) {
      settle();
      const int calls = R.calls_before_search(tr.JJ, end == StepEnd::switching_instant, tr.T1);
      held = std::clamp(calls * count, count, kAhead);
      base = X;
      draw_sine_variates(X, psi, held);
    }
    for (int j = 0; j < count; ++j) xi[j] = psi[taken++];
  }

  // The stream where the normals handed out end: after the whole batch when all are taken,
  // otherwise the batch's start moved on by the uniforms of those taken.
  void settle() {
    if (taken < held) X = rnd128_skip(base, 2 * static_cast<std::uint64_t>(taken));
    held = taken = 0;
  }

  u128 X;
  u128 base = 0;  // where the batch began
  int held = 0, taken = 0;
  double psi[kAhead];
};

// The trajectories of a chunk, the unit of work on threads. Their sums must be formed in
// trajectory order, as one loop over the segment forms them: a chunk keeps its trajectories'
// states at the grid points, and they are recorded into the segment's sums chunk after chunk.
constexpr int kChunk = 256;
// The ranges of grid points whose moment sums the chunks enter apart.
constexpr int kRanges = 16;

// The states of a chunk's COUNT trajectories at every grid point, with their structures, for
// their moments and for their counts, which go into COUNTS, the thread's own.
// The records live in L and Y, the thread's own, set to zeros for the chunk.
struct ChunkRecords {
  ChunkRecords(const LinearRun& R, RunSums& counts, int count, std::vector<int>& L, std::vector<double>& Y)
      : R(R), counts(counts), count(count), n(R.n), points(R.points), L(L), Y(Y) {
    L.assign(static_cast<std::size_t>(count) * points, 0);
    Y.assign(static_cast<std::size_t>(count) * points * n, 0.0);
  }

  void record(int structure, int JJ, const double* y) {
    const std::size_t at = static_cast<std::size_t>(trajectory) * points + (JJ - 1);
    L[at] = structure;
    double* const to = &Y[at * n];
    for (int i = 0; i < n; ++i) to[i] = y[i];
    // The last grid point closes a trajectory: the next one's records follow.
    if (JJ == points) ++trajectory;
  }
  // Their counts into COUNTS, grid point by grid point.
  void add_counts() const {
    for (int m = 1; m <= points; ++m)
      record_counts_at(R, counts, m, count, &L[static_cast<std::size_t>(m - 1)], points,
                       &Y[static_cast<std::size_t>(m - 1) * n], static_cast<std::size_t>(points) * n);
  }
  // Their moments at grid points FROM .. TO into SUMS, trajectory after trajectory at each point.
  void add_moments_to(RunSums& sums, int from, int to) const {
    for (int m = from; m <= to; ++m)
      record_moments_at(R, sums, m, count, &L[static_cast<std::size_t>(m - 1)], points,
                        &Y[static_cast<std::size_t>(m - 1) * n], static_cast<std::size_t>(points) * n);
  }

  const LinearRun& R;
  RunSums& counts;
  int count, n, points;
  int trajectory = 0;
  std::vector<int>& L;
  std::vector<double>& Y;
};

// What the stream gives the trajectories of a chunk, without their states: the initial
// structure's uniform and the switching searches drawn, the normals skipped, the time advanced
// as the Euler calls advance it. Trajectories' draws do not depend on their states.
struct QuickSteps {
  explicit QuickSteps(const LinearRun& R) : R(R), initial_draws(rnd128_skip(1, 2 * static_cast<std::uint64_t>(R.n))) {
    for (int L = 1; L <= R.K; ++L) step_draws[L - 1] = rnd128_skip(1, 2 * static_cast<std::uint64_t>(R.normals[L - 1]));
  }

  // The stream after COUNT trajectories of the run S from X.
  u128 skip(const RunState& S, u128 X, int count) const {
    Steps steps{*this, X};
    for (int t = 0; t < count; ++t) {
      Trajectory tr;
      run_trajectory(S, tr, steps);
    }
    return steps.X;
  }

  struct Steps {
    const QuickSteps& q;
    u128 X;
    void start(Trajectory& tr) {
      tr.L = q.R.initial != 0 ? q.R.initial : q.R.initial_structure(rnd128_next(X));
      X *= q.initial_draws;
    }
    void next_switch(Trajectory& tr) {
      tr.L1 = tr.L;
      StreamSource source(X);
      source.search(q.R, tr);
      X = source.X;
    }
    void euler(Trajectory& tr, StepEnd) {
      X *= q.step_draws[tr.L - 1];
      tr.T = tr.T + tr.H;
    }
    void record(const Trajectory&) {}
  };

  const LinearRun& R;
  u128 initial_draws;                // A^(2n), the initial state's uniforms
  u128 step_draws[kMostStructures];  // A^(2·normals), a call's in each structure
};

// The exact scheme's draws of a chunk: first every trajectory's initial structure and switching
// searches, trajectory after trajectory, then every trajectory's normals, trajectory after
// trajectory (its initial state's, then its calls'). The quick pass draws the first part alone,
// keeps what it found and counts the normals; the chunk's simulation replays the first and draws
// the normals in windows.
struct ChunkDraws {
  struct Switch {
    double T1;
    int L1;
  };
  std::vector<double> structure_uniforms;  // where the initial law has several structures
  std::vector<Switch> switches;            // every search's outcome, in the order of the searches
  // Each trajectory's initial structure, and whether it is quiet: no switching instant inside a
  // grid step, so one search and no split step.
  std::vector<int> initial;
  std::vector<char> quiet;
  u128 normals_at = 0;                     // the stream at the chunk's first normal
  std::int64_t normals = 0;                // the chunk's normals

  // Draws the first part of COUNT trajectories of the run S from X, and returns the stream after
  // the chunk's normals.
  u128 pass(const LinearRun& R, const RunState& S, u128 X, int count) {
    Steps steps{R, *this, X};
    for (int t = 0; t < count; ++t) {
      Trajectory tr;
      run_trajectory(S, tr, steps);
    }
    normals_at = steps.X;
    return rnd128_skip(steps.X, 2 * static_cast<std::uint64_t>(normals));
  }
  struct Steps {
    const LinearRun& R;
    ChunkDraws& d;
    u128 X;
    void start(Trajectory& tr) {
      if (R.initial != 0) {
        tr.L = R.initial;
      } else {
        d.structure_uniforms.push_back(rnd128_next(X));
        tr.L = R.initial_structure(d.structure_uniforms.back());
      }
      d.initial.push_back(tr.L);
      d.quiet.push_back(1);
      d.normals += R.n;
    }
    void next_switch(Trajectory& tr) {
      tr.L1 = tr.L;
      StreamSource source(X);
      source.search(R, tr);
      X = source.X;
      d.switches.push_back({tr.T1, tr.L1});
    }
    // The time as linear_exact advances it.
    void euler(Trajectory& tr, StepEnd end) {
      d.normals += R.normals[tr.L - 1];
      tr.T = tr.T + tr.H;
      if (end == StepEnd::switching_instant) d.quiet.back() = 0;
    }
    void record(const Trajectory&) {}
  };
};

// The chunk's draws for its simulation: the first part replayed, the normals drawn kWindow at a
// time as the calls take them.
struct ReplaySource {
  static constexpr int kWindow = 2048;

  explicit ReplaySource(const ChunkDraws& d) : d(d), X(d.normals_at), left(d.normals) {}

  void begin_trajectory(int) {}
  double structure_uniform() { return d.structure_uniforms[uniforms++]; }
  void initial_normals(double* z, int n) { take(z, n); }
  void search(const LinearRun&, Trajectory& tr) {
    const ChunkDraws::Switch& s = d.switches[switches++];
    tr.T1 = s.T1, tr.L1 = s.L1;
  }
  void step_normals(const LinearRun&, double* xi, int count, const Trajectory&, StepEnd) { take(xi, count); }
  // A quiet trajectory simulated apart: its structure's uniform and its one search passed over.
  void pass_quiet(const LinearRun& R) {
    if (R.initial == 0) ++uniforms;
    ++switches;
  }

  void take(double* z, int count) {
    if (held - taken < count) {
      const int kept = held - taken;
      for (int j = 0; j < kept; ++j) psi[j] = psi[taken + j];
      const int more = static_cast<int>(std::min<std::int64_t>(kWindow - kept, left));
      draw_sine_variates(X, psi + kept, more);
      left -= more;
      held = kept + more, taken = 0;
    }
    for (int j = 0; j < count; ++j) z[j] = psi[taken++];
  }

  const ChunkDraws& d;
  std::size_t uniforms = 0, switches = 0;
  u128 X;             // where the normals not yet drawn begin
  std::int64_t left;  // the chunk's normals not yet drawn
  int held = 0, taken = 0;
  double psi[kWindow];
};

// The quiet trajectories of a chunk under the exact scheme, up to kLanes of one structure at a
// time, each in a lane: the same calls as linear_exact's on the grid step, side by side. A quiet
// trajectory meets every grid point at the grid's own time, where the forcing states are the
// grid's, and takes its normals in one piece.
struct QuietLanes {
  static constexpr int kLanes = 8;
  // A quiet trajectory's normals, at most, for the lanes to take: beyond, each runs alone.
  static constexpr std::int64_t kMostNormals = 1 << 15;

  static bool fit(const LinearRun& R) { return R.n + static_cast<std::int64_t>(R.points - 1) * R.stride <= kMostNormals; }

  QuietLanes(const LinearRun& R, ChunkRecords& records, std::vector<double>& z)
      : R(R), records(records), z(z) {
    z.resize(static_cast<std::size_t>(kLanes) * (R.n + (R.points - 1) * R.stride));
  }

  // Quiet trajectory T of the chunk in structure L, its normals next on SOURCE.
  void add(int t, int L, ReplaySource& source) {
    if (lanes == kLanes || (lanes > 0 && L != structure)) flush();
    structure = L;
    source.pass_quiet(R);
    const int count = R.n + (R.points - 1) * R.normals[L - 1];
    double own[ReplaySource::kWindow];
    for (int k = 0; k < count; k += ReplaySource::kWindow) {
      const int part = std::min(count - k, ReplaySource::kWindow);
      source.take(own, part);
      for (int j = 0; j < part; ++j) z[static_cast<std::size_t>(k + j) * kLanes + lanes] = own[j];
    }
    trajectory[lanes++] = t;
  }

  void flush();

  const LinearRun& R;
  ChunkRecords& records;
  std::vector<double>& z;  // normal k of lane a at k·kLanes + a
  int structure = 0, lanes = 0;
  int trajectory[kLanes] = {};
};

// QuietLanes::flush for N components and the vectors of the processor at hand.
template <int N>
[[gnu::always_inline]] inline void flush_lanes(QuietLanes& q) {
  constexpr int kLanes = QuietLanes::kLanes, n = N;
  const LinearRun& R = q.R;
  const int L = q.structure, rank = R.normals[L - 1];
  const std::size_t l = static_cast<std::size_t>(L - 1);
  const int states = R.states[l].count, width = R.step_width[l];
  const double* z = q.z.data();
  double Y[kMostComponents][kLanes];
  const auto record = [&](int JJ) {
    for (int a = 0; a < q.lanes; ++a) {
      const std::size_t at = static_cast<std::size_t>(q.trajectory[a]) * R.points + (JJ - 1);
      q.records.L[at] = L;
      double* const to = &q.records.Y[at * n];
      for (int i = 0; i < n; ++i) to[i] = Y[i][a];
    }
  };
  // The initial state as LinearSteps::start forms it.
  for (int i = 0; i < n; ++i) {
    double x[kLanes] = {};
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < kLanes; ++a) x[a] = x[a] + R.R[i][j] * z[j * kLanes + a];
    for (int a = 0; a < kLanes; ++a) Y[i][a] = R.model.sd0[i] * x[a] + R.model.m0[i];
  }
  record(1);
  const double* rows = R.step_rows[l].data();
  for (int JJ = 2; JJ <= R.points; ++JJ) {
    // The sums of linear_exact over [Y, f, z], the forcing states the grid's.
    const double* f = &R.grid_states[(static_cast<std::size_t>(JJ - 2) * R.K + l) * kMostForcingStates];
    const double* zs = z + static_cast<std::size_t>(n + (JJ - 2) * rank) * kLanes;
    double next[kMostComponents][kLanes];
    for (int i = 0; i < R.rows; ++i) {
      const double* row = rows + i * width;
      double x[kLanes] = {};
      for (int j = 0; j < n; ++j)
        for (int a = 0; a < kLanes; ++a) x[a] = x[a] + row[j] * Y[j][a];
      for (int s = 0; s < states; ++s) {
        const double term = row[n + s] * f[s];
        for (int a = 0; a < kLanes; ++a) x[a] = x[a] + term;
      }
      for (int j = 0; j < rank; ++j)
        for (int a = 0; a < kLanes; ++a) x[a] = x[a] + row[n + states + j] * zs[j * kLanes + a];
      for (int a = 0; a < kLanes; ++a) next[i][a] = x[a];
    }
    for (int i = 0; i < R.rows; ++i)
      for (int a = 0; a < kLanes; ++a) Y[i][a] = next[i][a];
    record(JJ);
  }
}

template <int N>
RSMC_AVX512 void flush_lanes_avx512(QuietLanes& q) {
  flush_lanes<N>(q);
}
template <int N>
RSMC_AVX2 void flush_lanes_avx2(QuietLanes& q) {
  flush_lanes<N>(q);
}
template <int N>
void flush_lanes_plain(QuietLanes& q) {
  flush_lanes<N>(q);
}

void QuietLanes::flush() {
  if (lanes == 0) return;
  using Form = void (*)(QuietLanes&);
  static const auto forms = []<int... N>(std::integer_sequence<int, N...>) {
    return std::array<Form, sizeof...(N)>{
        widest_form(&flush_lanes_avx512<N + 1>, &flush_lanes_avx2<N + 1>, &flush_lanes_plain<N + 1>)...};
  }(std::make_integer_sequence<int, kMostComponents>{});
  forms[static_cast<std::size_t>(R.n - 1)](*this);
  lanes = 0;
}

// A chunk of the exact scheme from its draws D: its quiet trajectories in lanes (where LANES and
// they fit), the others one at a time, into RECORDS.
void simulate_exact_chunk(const LinearRun& R, const RunState& S, const ChunkDraws& d, ReplaySource& source,
                          ChunkRecords& records, std::vector<double>& z, bool lanes) {
  LinearSteps<ReplaySource, ChunkRecords> steps{R, records, source};
  lanes = lanes && QuietLanes::fit(R);
  QuietLanes quiet(R, records, z);
  for (int t = 0; t < records.count; ++t) {
    if (lanes && d.quiet[static_cast<std::size_t>(t)]) {
      quiet.add(t, d.initial[static_cast<std::size_t>(t)], source);
      continue;
    }
    records.trajectory = t;
    Trajectory tr;
    run_trajectory(S, tr, steps);
  }
  quiet.flush();
}

}  // namespace

std::unique_ptr<RunState> simulate_linear_segment(const RunState& S, std::int64_t s, int threads, bool lines,
                                                  bool lanes) {
  auto T = segment_state(S, s);
  const LinearRun R(*T);
  const int size = segment_size(*T, s);
  const std::int64_t chunks = chunk_count(size, kChunk);
  const std::int64_t first = segment_first(*T, s);
  // The stream at the start of each chunk, found by the quick pass as far as the chunks taken need.
  std::vector<u128> starts(static_cast<std::size_t>(chunks) + 1);
  starts[0] = state_of_digits(T->N0, T->N1, T->N2, T->N3, T->N4, T->N5, T->N6, T->N7, T->N8, T->N9);
  std::int64_t passed = 0;
  std::mutex pass;
  const QuickSteps quick(R);
  // Under the exact scheme, what the quick pass found of each chunk, until it is simulated.
  const bool exact = R.scheme == Scheme::exact;
  std::vector<ChunkDraws> draws(exact ? static_cast<std::size_t>(chunks) : 0);
  const auto start_of = [&](std::int64_t c) {
    std::lock_guard lock(pass);
    for (; passed < c; ++passed) {
      const std::size_t p = static_cast<std::size_t>(passed);
      const int count = chunk_size(size, passed, kChunk);
      starts[p + 1] = exact ? draws[p].pass(R, *T, starts[p], count) : quick.skip(*T, starts[p], count);
    }
    return starts[static_cast<std::size_t>(c)];
  };
  // The records of the largest chunk, each thread's own, had before it takes a chunk: the calling
  // thread's first, before the others' counts; another thread without room for them takes none.
  const auto reserve_records = [&](std::vector<int>& L, std::vector<double>& Y) {
    L.reserve(static_cast<std::size_t>(kChunk) * R.points);
    Y.reserve(static_cast<std::size_t>(kChunk) * R.points * R.n);
  };
  std::vector<int> first_L;
  std::vector<double> first_Y;
  reserve_records(first_L, first_Y);
  // Each thread's counts, exact, added up at the end; as many threads as have room for theirs.
  const std::vector<std::unique_ptr<RunSums>> counts = for_threads_that_fit(threads, [&](int n) {
    std::vector<std::unique_ptr<RunSums>> made(static_cast<std::size_t>(n));
    for (auto& c : made) c = linear_sums(*T);
    return made;
  });
  // The moment sums of different grid points are apart: the chunks enter them range by range of
  // grid points, each range taking the chunks in order, so that threads add different chunks to
  // different ranges at once.
  const int ranges = std::min(R.points, kRanges);
  std::vector<std::atomic<std::int64_t>> turn(static_cast<std::size_t>(ranges));
  for (auto& t : turn) t.store(0);
  std::atomic<std::int64_t> next{0};
  on_threads(static_cast<int>(counts.size()), [&](int thread) {
    std::vector<int> own_L;
    std::vector<double> own_Y;
    if (thread != 0 && !helper_has_memory([&] { reserve_records(own_L, own_Y); })) return;
    std::vector<int>& L = thread == 0 ? first_L : own_L;
    std::vector<double>& Y = thread == 0 ? first_Y : own_Y;
    std::vector<double> lane_normals;
    for (std::int64_t c = next++; c < chunks; c = next++) {
      ChunkRecords records(R, *counts[static_cast<std::size_t>(thread)], chunk_size(size, c, kChunk), L, Y);
      if (exact) {
        start_of(c + 1);
        ChunkDraws& d = draws[static_cast<std::size_t>(c)];
        auto source = std::make_unique<ReplaySource>(d);
        simulate_exact_chunk(R, *T, d, *source, records, lane_normals, lanes);
        d = ChunkDraws{};
      } else {
        StreamSource source(start_of(c));
        linear_trajectories(R, *T, source, records.count, records);
      }
      records.add_counts();
      for (int g = 0; g < ranges; ++g) {
        std::atomic<std::int64_t>& mine = turn[static_cast<std::size_t>(g)];
        while (mine.load(std::memory_order_acquire) != c) std::this_thread::yield();
        records.add_moments_to(T->sums, g * R.points / ranges + 1, (g + 1) * R.points / ranges);
        if (g == ranges - 1 && lines) progress_lines(first + c * kChunk + 1, records.count, progress_period(T->NTRAJ));
        mine.store(c + 1, std::memory_order_release);
      }
    }
  });
  for (const auto& c : counts) add_counts(T->sums, *c);
  digits_of_state(start_of(chunks), T->N0, T->N1, T->N2, T->N3, T->N4, T->N5, T->N6, T->N7, T->N8, T->N9);
  return T;
}

void linear_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress) {
  run_segments(S, threads, true, progress,
               [](const RunState& B, std::int64_t s, int threads_each, bool lines) {
                 return simulate_linear_segment(B, s, threads_each, lines);
               });
}

}  // namespace rsmc
