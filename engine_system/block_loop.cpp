#include "engine_system/block_loop.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_system/block_records.h"
#include "engine_system/block_steps.h"
#include "engine_system/block_sums.h"
#include "engine_system/quick_pass.h"
#include "model/eiler.h"
#include "output/console.h"
#include "run/in_order.h"
#include "run/segments.h"

namespace rsmc {
namespace {

// Waits until READY() holds: spinning at first, then yielding the core, and only after a while
// asleep by SLEEP(). A thread that sleeps at every block, as a plain lock or condition variable
// makes it, spends more time waking up than the block takes (a default run on 8 cores took 1.7
// times as long as on one), while the waits are mostly a few microseconds.
template <class Ready, class Sleep>
void wait_until(const Ready& ready, const Sleep& sleep) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (int spin = 0; !ready(); ++spin) {
    if (spin % 64 == 63) {
      const auto waited = Clock::now() - start;
      if (waited > std::chrono::milliseconds(2)) return sleep();
      if (waited > std::chrono::microseconds(50)) std::this_thread::yield();
    }
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
}

// Threads that wait long enough to sleep, and their wake-up. A waiter says so in sleepers before
// it checks its condition under the lock; notify() comes after the stores that make a condition
// true and reads sleepers after them, all in one total order with the sleeper's increment and its
// check, so that either the sleeper sees its condition or notify() sees the sleeper and wakes it.
struct alignas(64) Sleepers {
  std::atomic<int> sleepers{0};
  std::mutex mutex;
  std::condition_variable cv;

  template <class Ready>
  void wait(const Ready& ready) {
    wait_until(ready, [&] {
      std::unique_lock lock(mutex);
      sleepers.fetch_add(1);
      cv.wait(lock, ready);
      sleepers.fetch_sub(1);
    });
  }
  void notify() {
    if (sleepers.load() == 0) return;
    std::lock_guard lock(mutex);
    cv.notify_all();
  }
};

// What one thread owns, on cache lines of its own, which no other thread writes: the variables of
// the trajectory it simulates, its sums (the histogram counts alone; the moment sums stay zero),
// and the switches found for its block.
struct alignas(64) ThreadShare {
  ThreadShare(const RunState& S, std::size_t switches)
      : tr(S.tr), sums(std::make_unique<RunSums>(S.NTIME1, S.TABLES)), known(switches) {}
  Trajectory tr;
  std::unique_ptr<RunSums> sums;
  Switches known;
};

// How many of a thread's blocks have been added, on a cache line of its own: written by whichever
// thread adds them, read by the owner before it reuses a slot.
struct alignas(64) AddedOf {
  std::atomic<int> blocks{0};
};

// A trajectory's records on the grid: four doubles and the structure at every point.
std::size_t trajectory_bytes(int points) { return static_cast<std::size_t>(points) * (4 * sizeof(double) + sizeof(int)); }

// The records of all threads' blocks are held within kMostRecords: on a long grid a block has
// fewer trajectories, a whole number of BlockSteps groups, so that it takes at most kBlockBytes,
// and when even one block a thread would take more, fewer threads run. How blocks are cut changes
// the order of the work alone, never a sum: every sum is formed in trajectory order.
constexpr std::size_t kMostRecords = std::size_t{64} << 20;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

int block_size(int points) {
  const std::size_t fit = kBlockBytes / trajectory_bytes(points) / BlockSteps::kGroup * BlockSteps::kGroup;
  return static_cast<int>(std::clamp<std::size_t>(fit, BlockSteps::kGroup, kBlockSize));
}

int threads_with_room(int threads, int points) {
  const std::size_t most = kMostRecords / (trajectory_bytes(points) * static_cast<std::size_t>(block_size(points)));
  return static_cast<int>(std::clamp<std::size_t>(most, 1, static_cast<std::size_t>(std::max(threads, 1))));
}

// The adding of the blocks to the sums at grid points from .. to, in block order, on cache lines of
// its own: added blocks so far, written by the holder of adding.
struct alignas(64) Stripe {
  std::atomic<bool> adding{false};
  std::atomic<int> added{0};
  int from = 1;
  int to = 0;
};

class BlockLoop {
 public:
  // COUNT trajectories numbered FIRST + 1 .. FIRST + COUNT, from the generator state in S, with
  // their progress lines as they are added unless PROGRESS is false.
  BlockLoop(RunState& S, int threads, std::int64_t first, int count, bool progress = true);
  // Every block simulated and added; the histograms and the generator state left in S as the
  // trajectory loop leaves them.
  void run();

 private:
  std::int64_t first_of(int block) const { return first_ + static_cast<std::int64_t>(block) * block_size_ + 1; }
  int count_of(int block) const { return std::min(block_size_, ntraj_ - block * block_size_); }
  BlockRecords records(int place, int block);
  int take_block(Switches& found);
  void work(int thread);
  void add_handed(int thread);
  void add_handed_to(Stripe& stripe);
  bool next_is_handed(const Stripe& stripe) const;

  RunState& S_;
  const int threads_;
  const bool progress_;
  const std::int64_t first_;
  const int ntraj_;
  const int block_size_;  // trajectories in a block, the last one fewer
  const int blocks_;
  const SystemRun run_;
  // The generator state at the start of every block. One thread finds each at the end of the
  // block before. With several, the thread that takes a block skips over its draws, in block
  // order under the lock that hands out the blocks, while the others simulate; the switches it
  // finds on the way, as many as its room holds, spare the block's simulation drawing them again.
  std::vector<u128> starts_;
  // What the hand-out writes at every block, and the adder's state further down, on cache lines
  // of their own: on a line with what the threads read at every step (the grid, the record
  // buffers), each write would take the line from the other core.
  alignas(64) Trajectory quick_;  // the quick pass's trajectory variables, carried from block to block
  std::mutex handing_out_;
  int next_block_ = 0;
  alignas(64) std::vector<ThreadShare> own_;
  // Each thread's record buffers, slots_ blocks of rows_per_block_ rows; place p = thread·slots_ +
  // slot. Left unset: a slot's pages are touched first when a block is simulated into it, and
  // slots beyond the first few are seldom used. On a long grid fewer slots keep all threads'
  // records within kMostRecords; the slots change the order of the work alone, never a sum.
  static constexpr int kMaxSlots = 8;
  const std::size_t rows_per_block_;
  const int slots_;
  std::unique_ptr<double[]> Yrec_;
  std::unique_ptr<int[]> Lrec_;
  // Each thread's noise for BlockSteps, a cache line clear of the next thread's.
  const std::size_t psi_stride_;
  std::vector<double> psi_storage_;
  // The blocks handed over for adding. A thread that has simulated block b stores its place + 1 in
  // handed_[b] and goes on with its next block. The grid points are cut into stripes, whose sums
  // are apart: in each, the blocks are added in block order by whichever thread holds its adding,
  // which takes every handed block that is next in line there, while other threads add to other
  // stripes. The release store of handed_[b] publishes the block's records and histogram counts;
  // the adder's acquire load sees them. The last stripe to add block b counts it in its thread's
  // AddedOf, after every stripe has read it (their increments of stripes_added_[b] in one order),
  // and the thread then reuses the slot. A thread's blocks are added in the order it took them,
  // so its slots free in ring order. Who hands block b then tries every stripe's adding; if another
  // holds one, that one looks at the next block once more after letting go (next_is_handed), all
  // of it in one total order, so that the block never waits for an adder that has left.
  static constexpr int kStripes = 4;
  std::unique_ptr<std::atomic<int>[]> handed_;
  std::unique_ptr<std::atomic<int>[]> stripes_added_;
  std::vector<AddedOf> added_of_;
  const int stripe_count_;  // one with one thread: its block's records are in its cache
  std::vector<Stripe> stripes_;
  Sleepers slot_freed_;
};

BlockLoop::BlockLoop(RunState& S, int threads, std::int64_t first, int count, bool progress)
    : S_(S), threads_(threads_with_room(threads, S.NTIME1)), progress_(progress), first_(first), ntraj_(count),
      block_size_(block_size(S.NTIME1)), blocks_((count + block_size_ - 1) / block_size_), run_(S),
      starts_(static_cast<std::size_t>(blocks_) + 1), quick_(S.tr),
      rows_per_block_(static_cast<std::size_t>(block_size_) * S.NTIME1),
      slots_(static_cast<int>(std::clamp<std::size_t>(
          kMostRecords / (trajectory_bytes(S.NTIME1) * static_cast<std::size_t>(block_size_) * threads_), 1, kMaxSlots))),
      Yrec_(std::make_unique_for_overwrite<double[]>(rows_per_block_ * 4 * slots_ * threads_)),
      Lrec_(std::make_unique_for_overwrite<int[]>(rows_per_block_ * slots_ * threads_)),
      psi_stride_(static_cast<std::size_t>(S.NTIME1) * BlockSteps::kGroup + 8),
      psi_storage_(psi_stride_ * threads_),
      handed_(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(blocks_))),
      stripes_added_(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(blocks_))),
      added_of_(static_cast<std::size_t>(threads_)), stripe_count_(threads_ > 1 ? kStripes : 1),
      stripes_(static_cast<std::size_t>(stripe_count_)) {
  for (int j = 0; j < stripe_count_; ++j) {
    stripes_[j].from = 1 + j * S.NTIME1 / stripe_count_;
    stripes_[j].to = (j + 1) * S.NTIME1 / stripe_count_;
  }
  starts_[0] = state_of_digits(S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
  // About one switch per trajectory is usual. One thread finds none beforehand.
  own_.reserve(static_cast<std::size_t>(threads_));
  for (int i = 0; i < threads_; ++i) own_.emplace_back(S, threads_ > 1 ? 4 * static_cast<std::size_t>(block_size_) : 0);
}

BlockRecords BlockLoop::records(int place, int block) {
  const std::size_t first = rows_per_block_ * static_cast<std::size_t>(place);
  return {&Yrec_[4 * first], &Lrec_[first], RecordLayout{count_of(block), S_.NTIME1}};
}

int BlockLoop::take_block(Switches& found) {
  // The holder skips over one block's draws, a few microseconds: waiting for it by spinning
  // spares the sleep and the wake-up, which take longer.
  std::unique_lock lock(handing_out_, std::defer_lock);
  wait_until([&] { return lock.try_lock(); }, [&] { lock.lock(); });
  const int b = next_block_++;
  if (threads_ > 1 && b < blocks_) {
    found.clear();
    starts_[b + 1] = skip_trajectories(run_, quick_, starts_[b], count_of(b), &found);
  }
  // The caller reads starts_[b] after the lock is released, and that is safe: starts_[b] was
  // written under this lock by the thread that took block b - 1 (or before any thread started,
  // for block 0), so the lock's release and this acquisition order that write before the read;
  // and nobody writes starts_[b] again, since later hand-outs write only the starts beyond it.
  // With one thread, the same thread wrote it at the end of block b - 1.
  return b;
}

bool BlockLoop::next_is_handed(const Stripe& stripe) const {
  const int b = stripe.added.load();
  return b < blocks_ && handed_[b].load() != 0;
}

void BlockLoop::add_handed_to(Stripe& stripe) {
  do {
    if (stripe.adding.exchange(true)) return;
    int b = stripe.added.load(std::memory_order_relaxed);
    for (int place; b < blocks_ && (place = handed_[b].load(std::memory_order_acquire)) != 0; ++b) {
      const BlockRecords block = records(place - 1, b);
      // The progress lines go with the first stripe: in block order, as the blocks go in.
      if (progress_ && &stripe == &stripes_[0]) progress_lines(first_of(b), count_of(b), progress_period(S_.NTRAJ));
      add_block(S_, block, stripe.from, stripe.to);
      if (S_.TABLES) add_block_powers(S_, block, stripe.from, stripe.to);
      if (stripes_added_[b].fetch_add(1) + 1 == stripe_count_)
        added_of_[static_cast<std::size_t>((place - 1) / slots_)].blocks.fetch_add(1);
      stripe.added.store(b + 1, std::memory_order_relaxed);
    }
    stripe.adding.store(false);
    slot_freed_.notify();
  } while (next_is_handed(stripe));
}

void BlockLoop::add_handed(int thread) {
  // Each thread starts at a stripe of its own, so that threads that hand blocks at once add apart.
  for (int j = 0; j < stripe_count_; ++j) add_handed_to(stripes_[(thread + j) % stripe_count_]);
}

void BlockLoop::work(int thread) {
  ThreadShare& own = own_[thread];
  double* const psi = &psi_storage_[psi_stride_ * thread];
  const std::atomic<int>& added = added_of_[static_cast<std::size_t>(thread)].blocks;
  for (int b, handed = 0; (b = take_block(own.known)) < blocks_; ++handed) {
    // Every slot holds a block not yet added: the oldest of them waits for an earlier block that
    // another thread is simulating, or for the adder.
    if (handed - added.load() == slots_) {
      add_handed(thread);
      slot_freed_.wait([&] { return handed - added.load() < slots_; });
    }
    const int place = thread * slots_ + handed % slots_;
    const BlockRecords block = records(place, b);
    BlockSteps steps{run_, starts_[b], psi, own.known};
    for (int t = 0; t < block.trajectories(); ++t) steps.run(own.tr, block.trajectory(t));
    steps.finish();
    for (int t = 0; t < block.trajectories(); ++t) count_histograms(run_, own.sums->P, block.trajectory(t));
    if (threads_ == 1) starts_[b + 1] = steps.state();
    handed_[b].store(place + 1);
    add_handed(thread);
  }
}

void BlockLoop::run() {
  on_threads(threads_, [this](int thread) { work(thread); });

  // The histogram counts are exact integers: the threads' shares add up in any order. Their moment
  // sums are zero, which changes no sum: a sum of doubles that starts at +0 is never -0.
  for (const ThreadShare& own : own_) S_.sums += *own.sums;
  digits_of_state(starts_[blocks_], S_.N0, S_.N1, S_.N2, S_.N3, S_.N4, S_.N5, S_.N6, S_.N7, S_.N8, S_.N9);
}

}  // namespace

std::unique_ptr<RunState> simulate_segment(const RunState& S, std::int64_t s, int threads, bool lines) {
  auto T = segment_state(S, s);
  // Each thread's record buffers come with the loop: as many threads as have room for theirs.
  for_threads_that_fit(threads, [&](int n) {
    return std::make_unique<BlockLoop>(*T, n, segment_first(S, s), segment_size(S, s), lines);
  })->run();
  return T;
}

int thread_count() {
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = std::min(cores, std::max(1, CPU_COUNT(&allowed)));
  return cores;
}

void block_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress) {
  run_segments(S, threads, true, progress, simulate_segment);
}

}  // namespace rsmc
