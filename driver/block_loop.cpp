#include "driver/block_loop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/block_steps.h"
#include "driver/block_sums.h"
#include "driver/trajectory_loop.h"
#include "model/eiler.h"
#include "model/hac.h"
#include "output/console.h"

namespace rsmc {
namespace {

// A trajectory reduced to its draws: the initial state and the Euler steps only advance the
// generator, the switching is drawn in full, since its instants decide how the steps split.
struct SkipSteps {
  u128 X;
  Switches* found;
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
    if (found != nullptr) found->record(S, X);
  }
  void euler(RunState& S, StepEnd) {
    S.T = S.T + S.H;  // as EILER advances the time
    pending += eiler_draws(S.NR);
  }
  void record(RunState&) {}
};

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

u128 skip_trajectories(RunState& S, u128 X, int count, Switches* found) {
  const double end = whole_steps_end(S);
  SkipSteps steps{X, found};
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
  // block before. With several, the thread that takes a block skips over its draws, in block order
  // under the lock that hands out the blocks, while the others simulate; the switches it finds on
  // the way, as many as its room holds, spare the block's simulation drawing them again.
  std::vector<u128> starts(static_cast<std::size_t>(blocks) + 1);
  starts[0] = state_of_digits(S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
  auto scratch = std::make_unique<RunState>(S);
  std::mutex handing_out;
  int next_block = 0;
  auto take_block = [&](Switches& found) {
    std::lock_guard lock(handing_out);
    const int b = next_block++;
    if (threads > 1 && b < blocks) {
      found.clear();
      starts[b + 1] = skip_trajectories(*scratch, starts[b], count_of(b), &found);
    }
    return b;
  };

  // Everything the threads need is allocated here, before the first trajectory: each has its own
  // trajectory variables and histogram counts, and buffers for the states of a few blocks, so that a block
  // that waits for its turn does not hold up the thread's next one.
  constexpr int kPending = 4;
  const GridForcing grid(S);
  // Each thread's switches lie on cache lines of their own, which no other thread writes; about one
  // switch per trajectory is usual. One thread finds none beforehand.
  struct alignas(64) OwnSwitches {
    Switches switches;
  };
  std::vector<std::unique_ptr<RunState>> own;
  std::vector<OwnSwitches> found;
  for (int i = 0; i < threads; ++i) {
    own.push_back(std::make_unique<RunState>(S));
    std::fill(std::begin(own.back()->P.data), std::end(own.back()->P.data), 0.0);
    found.push_back({Switches(threads > 1 ? 4 * kBlockSize : 0)});
  }
  const std::size_t per_block = static_cast<std::size_t>(kBlockSize) * ntime1;
  // Left unset: a slot's pages are touched first when a block is simulated into it, and most
  // slots beyond the first never are.
  const auto Yrec = std::make_unique_for_overwrite<double[]>(per_block * 4 * kPending * threads);
  const auto Lrec = std::make_unique_for_overwrite<int[]>(per_block * kPending * threads);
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

    Switches& known = found[thread].switches;
    for (int b; (b = take_block(known)) < blocks;) {
      if (waiting == kPending) add_oldest();
      const int slot = (oldest + waiting) % kPending;
      BlockSteps steps{grid, starts[b], psi, known};
      for (int t = 0; t < count_of(b); ++t)
        steps.run(mine, Ybuf(slot) + static_cast<std::size_t>(t) * 4 * ntime1, Lbuf(slot) + static_cast<std::size_t>(t) * ntime1);
      steps.finish();
      for (int t = 0; t < count_of(b); ++t) {
        const std::size_t at = static_cast<std::size_t>(t) * ntime1;
        count_histograms(mine, Lbuf(slot) + at, Ybuf(slot) + 4 * at);
      }
      if (threads == 1) starts[b + 1] = steps.state();
      pending[slot] = b;
      ++waiting;
      while (waiting > 0 && turn.is_turn(pending[oldest])) add_oldest();
    }
    while (waiting > 0) add_oldest();
  };

  // A thread that cannot be started (no room for its stack, a process limit) leaves its share to
  // the others: the blocks are handed out as they are taken, and the bytes do not depend on it.
  std::vector<std::thread> helpers;
  try {
    for (int i = 1; i < threads; ++i) helpers.emplace_back(work, i);
  } catch (const std::system_error&) {
  }
  work(0);
  for (std::thread& h : helpers) h.join();

  // The histogram counts are exact integers: the threads' shares add up in any order.
  for (const auto& mine : own) {
    for (std::size_t i = 0; i < std::size(S.P.data); ++i) S.P.data[i] += mine->P.data[i];
  }
  S.ITRAJ = ntraj + 1;  // as the loop over the trajectories leaves it
  digits_of_state(starts[blocks], S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
}

}  // namespace rsmc
