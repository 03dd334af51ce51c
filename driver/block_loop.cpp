#include "driver/block_loop.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/trajectory_loop.h"
#include "model/eiler.h"
#include "model/hac.h"
#include "model/pus_vy.h"
#include "output/console.h"
#include "random/noise.h"
#include "stats/gist.h"

namespace rsmc {
namespace {

// PUS_VY on the trajectory variables of S.
void draw_switch(RunState& S, u128& X) { pus_vy(S.INTENS, S.V.data, S.LK, S.L, S.T, S.L1, S.T1, X); }

// The time after all the whole steps of a trajectory. A first switching instant at or beyond it
// (or NaN) never falls inside a step: such a trajectory, most of them, makes NTIME1 - 1 whole steps
// in its first structure, one Euler call each.
double whole_steps_end(const RunState& S) {
  double t = 0.0;
  for (int k = 1; k < S.NTIME1; ++k) t = t + S.H0;
  return t;
}

// A trajectory reduced to its draws: the initial state and the Euler steps only advance the
// generator, the switching is drawn in full, since its instants decide how the steps split.
struct SkipSteps {
  u128 X;
  std::uint64_t pending = 0;  // draws not yet applied to X

  void flush() {
    X = rnd128_skip(X, pending);
    pending = 0;
  }
  void start(RunState& S) {
    S.L = kInitialStructure;
    pending += kHacDraws;
  }
  void next_switch(RunState& S) {
    flush();
    draw_switch(S, X);
  }
  void euler(RunState& S) {
    S.T = S.T + S.H;  // as EILER advances the time
    pending += eiler_draws(S.NR);
  }
  void record(RunState&) {}
};

// The forcing of each structure at the start of every whole step of a trajectory that has not
// switched yet: the time is the same running sum of H0 in every such trajectory.
struct GridForcing {
  explicit GridForcing(const RunState& S)
      : steps(S.NTIME1 - 1), T(steps), g(static_cast<std::size_t>(steps) * S.LK),
        H0(S.H0), sqrt_h0(std::sqrt(S.H0)), end(whole_steps_end(S)) {
    double t = 0.0;
    for (int k = 0; k < steps; ++k) {
      T[k] = t;
      for (int L = 1; L <= S.LK; ++L) g[k + steps * (L - 1)] = forcing(L, std::cos(t), std::sin(t));
      t = t + S.H0;
    }
  }
  double forcing_at(int L, int k) const { return g[k + steps * (L - 1)]; }

  int steps;
  std::vector<double> T, g;
  double H0;
  double sqrt_h0;
  double end;
};

// The noise of the coming Euler calls of a trajectory that has switched, drawn in one batch for all
// the calls left if it does not switch again. A switch discards the variates drawn beyond it:
// settle() leaves X after those taken, where the routine that draws next starts.
struct NoiseAhead {
  static constexpr int kMost = 128;
  double psi[kMost];
  u128 before;  // the state before the batch
  u128 after;   // the state after the batch
  int drawn = 0;
  int taken = 0;

  // The variate of the next EILER call, drawing a batch of at most LIMIT when none is left.
  double take(u128& X, int limit) {
    if (taken == drawn) {
      settle(X);
      before = X;
      after = X;
      drawn = std::min(limit, kMost);
      draw_sine_variates(after, psi, drawn);
    }
    return psi[taken++];
  }
  void settle(u128& X) {
    if (drawn == 0) return;
    X = taken == drawn ? after : rnd128_skip(before, static_cast<std::uint64_t>(eiler_draws(1)) * taken);
    drawn = taken = 0;
  }
};

// Trajectories simulated in full, the structure and state of each at every grid point recorded.
// A trajectory that never switches has its noise drawn in its turn, but its steps wait until a few
// such trajectories are ready and then all take them side by side: within one trajectory each
// step waits for the one before, and the updates of independent trajectories overlap.
struct BlockSteps {
  static constexpr int kGroup = 4;

  const GridForcing& grid;
  u128 X;
  NoiseAhead noise;
  double Y[4];
  double* Yrec;  // (4, NTIME1): the state at each grid point
  int* Lrec;     // (NTIME1): the structure at each grid point
  double* psi;   // (NTIME1 - 1, kGroup): the noise of the whole steps of each waiting trajectory

  // The trajectories whose steps wait: the state after HAC, where the records go, their noise.
  struct Waiting {
    double Y[4];
    double* Yrec;
    int* Lrec;
  } waiting[kGroup];
  int waiting_count = 0;

  void run(RunState& S) {
    start_trajectory(S, *this);
    const int whole = whole_steps_before(S.T1);
    double* const own_psi = psi + static_cast<std::size_t>(grid.steps) * waiting_count;
    if (whole == grid.steps) {
      draw_sine_variates(X, own_psi, whole);
      Waiting& w = waiting[waiting_count++];
      std::copy(std::begin(Y), std::end(Y), std::begin(w.Y));
      w.Yrec = Yrec;
      w.Lrec = Lrec;
      if (waiting_count == kGroup) take_waiting_steps();
      return;
    }
    whole_steps(S, whole, own_psi);
    for (S.JJ = whole + 2; S.JJ <= S.NTIME1; ++S.JJ) grid_step(S, *this);
    noise.settle(X);
  }

  // The whole steps of the waiting trajectories, all in their first structure from the grid's
  // times, side by side.
  void take_waiting_steps() {
    if (waiting_count == kGroup) {
      take_steps_together<kGroup>();
    } else {
      for (int m = 0; m < waiting_count; ++m) take_steps_together<1>(m);
    }
    waiting_count = 0;
  }

  template <int G>
  void take_steps_together(int first = 0) {
    double y[G][4];
    for (int m = 0; m < G; ++m)
      for (int i = 0; i < 4; ++i) y[m][i] = waiting[first + m].Y[i];
    for (int n = 0; n < grid.steps; ++n) {
      const double g = grid.forcing_at(kInitialStructure, n);
      for (int m = 0; m < G; ++m) {
        double T = grid.T[n];
        eiler_model(y[m], T, grid.H0, grid.sqrt_h0, g, psi[static_cast<std::size_t>(grid.steps) * (first + m) + n]);
        for (int i = 0; i < 4; ++i) waiting[first + m].Yrec[4 * (n + 1) + i] = y[m][i];
        waiting[first + m].Lrec[n + 1] = kInitialStructure;
      }
    }
  }

  // The steps before the one that holds the first switching instant T1 strictly inside it, all of
  // them if none does: until then the time is the grid's own running sum and every step a whole
  // one with a single Euler call.
  int whole_steps_before(double T1) const {
    if (!(T1 < grid.end)) return grid.steps;  // and NaN
    int k = 0;
    while (k < grid.steps && !(grid.T[k] < T1 && T1 < grid.T[k] + grid.H0)) ++k;
    return k;
  }

  // The first COUNT steps of a trajectory that switches later, whole steps on the grid, with
  // their noise in PSI.
  void whole_steps(RunState& S, int count, double* psi) {
    draw_sine_variates(X, psi, count);
    S.H = S.H0;
    for (int n = 0; n < count; ++n) {
      S.JJ = n + 2;
      eiler_model(Y, S.T, S.H, grid.sqrt_h0, grid.forcing_at(S.L, n), psi[n]);
      record(S);
    }
  }

  void start(RunState& S) {
    hac(Y, S.NS, S.L, X);
    store(S, 1);
  }
  void next_switch(RunState& S) {
    noise.settle(X);
    draw_switch(S, X);
  }
  void euler(RunState& S) {
    // Without another switch, the trajectory has one Euler call for each grid step left.
    const double psi = noise.take(X, S.NTIME1 - S.JJ + 1);
    const int k = S.JJ - 2;
    const double g = S.T == grid.T[k] ? grid.forcing_at(S.L, k) : forcing(S.L, std::cos(S.T), std::sin(S.T));
    const double SH = S.H == S.H0 ? grid.sqrt_h0 : std::sqrt(S.H);
    eiler_model(Y, S.T, S.H, SH, g, psi);
  }
  void record(RunState& S) { store(S, S.JJ); }

  void store(RunState& S, int JJ) {
    for (int k = 0; k < 4; ++k) Yrec[4 * (JJ - 1) + k] = Y[k];
    Lrec[JJ - 1] = S.L;
  }
};

// The histogram counts of one recorded trajectory: what count_state adds to P at its histogram
// instants, looked up once instead of at every grid point.
void count_histograms(RunState& S, const int* Lrec, const double* Yrec) {
  GIST(S.NS, S.LK1, S.NSE, S.ITP, Lrec[0], 1, Yrec, S.SE1.data, S.P.data);
  for (int ISS = 2; ISS <= S.ITP; ++ISS) {
    const int m = S.NP(ISS);
    if (m >= 2 && m <= S.NTIME1)
      GIST(S.NS, S.LK1, S.NSE, S.ITP, Lrec[m - 1], ISS, Yrec + 4 * (m - 1), S.SE1.data, S.P.data);
  }
}

// The states of a block of COUNT recorded trajectories (trajectory t at grid point m: structure
// Lrec[t·NTIME1 + m], state Yrec[4·(t·NTIME1 + m)]) enter the moment sums and occupation counts.
// Every element of YM and YD receives the additions that EXPECT12 makes, in trajectory order; only
// the elements' turns interleave otherwise: grid point by grid point, the sums of the
// all-structure slot and of structure 1, where most trajectories stay, are held in registers
// across the block, and the model's four components are added two at a time (a packed addition
// rounds each lane as a single one would). The occupation counts are exact integers, so structure
// 1's are added once per grid point. The slot of a structure is never the all-structure slot LK1.
void add_block(RunState& S, const int* Lrec, const double* Yrec, int count) {
  const int n = S.NTIME1;
  // YM(1, i, m) and YD(1, i, m) for the slots i and grid points m: a slot and a grid point apart.
  double* ym = &S.YM(1, 1, 1);
  double* yd = &S.YD(1, 1, 1);
  const std::ptrdiff_t slot = &S.YM(1, 2, 1) - ym;
  const std::ptrdiff_t point = &S.YM(1, 1, 2) - ym;
  const std::ptrdiff_t all = slot * (S.LK1 - 1);
  for (int m = 1; m <= n; ++m, ym += point, yd += point) {
    __m128d all_m[2], all_d[2], one_m[2], one_d[2];
    for (int k = 0; k < 2; ++k) {
      all_m[k] = _mm_loadu_pd(ym + all + 2 * k);
      all_d[k] = _mm_loadu_pd(yd + all + 2 * k);
      one_m[k] = _mm_loadu_pd(ym + 2 * k);
      one_d[k] = _mm_loadu_pd(yd + 2 * k);
    }
    int ones = 0;
    for (int t = 0; t < count; ++t) {
      const std::size_t at = static_cast<std::size_t>(t) * n + (m - 1);
      const int L = Lrec[at];
      for (int k = 0; k < 2; ++k) {
        const __m128d y = _mm_loadu_pd(Yrec + 4 * at + 2 * k);
        const __m128d yy = _mm_mul_pd(y, y);
        all_m[k] = _mm_add_pd(all_m[k], y);
        all_d[k] = _mm_add_pd(all_d[k], yy);
        if (L == 1) {
          one_m[k] = _mm_add_pd(one_m[k], y);
          one_d[k] = _mm_add_pd(one_d[k], yy);
        } else {
          check_subscript("TTNL", 1, L, S.LK);
          double* const m_at = ym + slot * (L - 1) + 2 * k;
          double* const d_at = yd + slot * (L - 1) + 2 * k;
          _mm_storeu_pd(m_at, _mm_add_pd(_mm_loadu_pd(m_at), y));
          _mm_storeu_pd(d_at, _mm_add_pd(_mm_loadu_pd(d_at), yy));
        }
      }
      if (L == 1)
        ++ones;
      else
        S.TTNL(L, m) = S.TTNL(L, m) + 1.0;
    }
    for (int k = 0; k < 2; ++k) {
      _mm_storeu_pd(ym + all + 2 * k, all_m[k]);
      _mm_storeu_pd(yd + all + 2 * k, all_d[k]);
      _mm_storeu_pd(ym + 2 * k, one_m[k]);
      _mm_storeu_pd(yd + 2 * k, one_d[k]);
    }
    S.TTNL(1, m) = S.TTNL(1, m) + ones;
  }
}

// Whose turn it is to add a block to the accumulators.
struct Turn {
  std::mutex mutex;
  std::condition_variable added_cv;
  std::atomic<int> added{0};  // blocks added so far

  bool is_turn(int block) const { return added.load(std::memory_order_acquire) == block; }
  void wait_for(int block) {
    std::unique_lock lock(mutex);
    added_cv.wait(lock, [&] { return is_turn(block); });
  }
  void done(int block) {
    {
      std::lock_guard lock(mutex);
      added.store(block + 1, std::memory_order_release);
    }
    added_cv.notify_all();
  }
};

}  // namespace

u128 skip_trajectories(RunState& S, u128 X, int count) {
  const double end = whole_steps_end(S);
  SkipSteps steps{X};
  for (int i = 0; i < count; ++i) {
    start_trajectory(S, steps);
    if (S.T1 < end)
      for (S.JJ = 2; S.JJ <= S.NTIME1; ++S.JJ) grid_step(S, steps);
    else
      steps.pending += static_cast<std::uint64_t>(S.NTIME1 - 1) * eiler_draws(S.NR);
  }
  steps.flush();
  return steps.X;
}

void block_trajectory_loop(RunState& S, int threads) {
  check_model_extents(S.NS, S.NR);
  // The threads read the run's extents from here: S's own fields share cache lines with the
  // sums, which the adding thread writes.
  const int ntraj = S.NTRAJ;
  const int ntime1 = S.NTIME1;
  const int blocks = (ntraj + kBlockSize - 1) / kBlockSize;
  auto first_of = [](int block) { return block * kBlockSize + 1; };
  auto count_of = [&](int block) { return std::min(kBlockSize, ntraj - block * kBlockSize); };

  // The generator state at the start of every block. One thread finds each at the end of the
  // block before. With several, the thread that takes a block skips over the draws of the block
  // before it, in block order under the lock that hands out the blocks, while the others simulate.
  std::vector<u128> starts(static_cast<std::size_t>(blocks) + 1);
  starts[0] = state_of_digits(S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
  auto scratch = std::make_unique<RunState>(S);
  std::mutex handing_out;
  int next_block = 0;
  int known = 0;  // starts[0..known] are known
  auto skip_to = [&](int block) {
    for (; known < block; ++known) starts[known + 1] = skip_trajectories(*scratch, starts[known], count_of(known));
  };
  auto take_block = [&]() {
    std::lock_guard lock(handing_out);
    const int b = next_block++;
    if (threads > 1 && b < blocks) skip_to(b);
    return b;
  };

  // Everything the threads need is allocated here, before the first trajectory: each has its own
  // trajectory variables and counts, and buffers for the states of a few blocks, so that a block
  // that waits for its turn does not hold up the thread's next one.
  constexpr int kPending = 4;
  const GridForcing grid(S);
  std::vector<std::unique_ptr<RunState>> own;
  for (int i = 0; i < threads; ++i) {
    own.push_back(std::make_unique<RunState>(S));
    std::fill(std::begin(own.back()->P.data), std::end(own.back()->P.data), 0.0);
  }
  const std::size_t per_block = static_cast<std::size_t>(kBlockSize) * ntime1;
  std::vector<double> Yrec(per_block * 4 * kPending * threads);
  std::vector<int> Lrec(per_block * kPending * threads);
  // Each thread's noise lies a cache line clear of the next thread's.
  const std::size_t psi_stride = static_cast<std::size_t>(ntime1) * BlockSteps::kGroup + 8;
  std::vector<double> Psi(psi_stride * threads);

  Turn turn;
  auto work = [&](int thread) {
    RunState& mine = *own[thread];
    double* const psi = &Psi[psi_stride * thread];
    // The thread's simulated blocks not yet added, oldest first, in a ring of buffer slots.
    int pending[kPending];
    int oldest = 0;
    int waiting = 0;
    auto Ybuf = [&](int slot) { return &Yrec[per_block * 4 * (kPending * thread + slot)]; };
    auto Lbuf = [&](int slot) { return &Lrec[per_block * (kPending * thread + slot)]; };
    auto add_oldest = [&] {
      const int b = pending[oldest];
      turn.wait_for(b);
      for (int t = 0; t < count_of(b); ++t)
        if ((first_of(b) + t) % 10000 == 0) progress_line(first_of(b) + t);
      add_block(S, Lbuf(oldest), Ybuf(oldest), count_of(b));
      turn.done(b);
      // With nothing else waiting, the next block goes into the first slot again, which is still
      // in the cache.
      oldest = --waiting == 0 ? 0 : (oldest + 1) % kPending;
    };

    for (int b; (b = take_block()) < blocks;) {
      if (waiting == kPending) add_oldest();
      const int slot = (oldest + waiting) % kPending;
      BlockSteps steps{grid, starts[b], {}, {}, nullptr, nullptr, psi, {}};
      for (int t = 0; t < count_of(b); ++t) {
        steps.Yrec = Ybuf(slot) + static_cast<std::size_t>(t) * 4 * ntime1;
        steps.Lrec = Lbuf(slot) + static_cast<std::size_t>(t) * ntime1;
        steps.run(mine);
      }
      steps.take_waiting_steps();
      for (int t = 0; t < count_of(b); ++t) {
        const std::size_t at = static_cast<std::size_t>(t) * ntime1;
        count_histograms(mine, Lbuf(slot) + at, Ybuf(slot) + 4 * at);
      }
      if (threads == 1) starts[b + 1] = steps.X;
      pending[slot] = b;
      ++waiting;
      while (waiting > 0 && turn.is_turn(pending[oldest])) add_oldest();
    }
    while (waiting > 0) add_oldest();
  };

  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back(work, i);
  work(0);
  for (std::thread& h : helpers) h.join();
  if (threads > 1) skip_to(blocks);

  // The counts are exact integers: the threads' shares add up in any order.
  for (const auto& mine : own) {
    for (std::size_t i = 0; i < std::size(S.P.data); ++i) S.P.data[i] += mine->P.data[i];
  }
  S.ITRAJ = ntraj + 1;  // as the loop over the trajectories leaves it
  digits_of_state(starts[blocks], S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
}

}  // namespace rsmc
