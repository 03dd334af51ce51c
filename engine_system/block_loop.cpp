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

// How long a thread waits for the block in line to be added before it adds it itself, if that
// block is simulated and waits in another thread's slot.
constexpr std::chrono::microseconds kPatience{20};

// Whose turn it is to add a block to the accumulators, on cache lines of its own. The release
// store of done(b) publishes everything the thread wrote before it: block b's additions to the
// moment sums and its progress lines. A thread that then sees added > b by the acquire load of
// is_in (or in wait_for) sees them too, so its own additions come after them in every sum, and
// its progress lines after them on standard output. A block is added by the one thread that claims
// it, its own or, when that one is slow to, a waiting one (claim, from added to added + 1). A
// thread that waits long sleeps, and says so in sleepers first; done() stores before it reads
// sleepers, both in one total order with the sleeper's increment and its check of added, so that
// either the sleeper sees its turn or done() sees the sleeper and wakes it.
struct alignas(64) Turn {
  std::atomic<int> added{0};    // blocks added so far
  std::atomic<int> claimed{0};  // blocks added or being added: added or added + 1
  std::atomic<int> sleepers{0};
  std::mutex mutex;
  std::condition_variable added_cv;

  // Block BLOCK has been added.
  bool is_in(int block) const { return added.load(std::memory_order_acquire) > block; }
  // The calling thread is to add BLOCK, which is next in line, unless another thread is already.
  bool claim(int block) { return claimed.compare_exchange_strong(block, block + 1); }
  // Waits until BLOCK is next in line or added; while it waits, TRY_OTHERS() may add the next one.
  template <class TryOthers>
  void wait_for(int block, const TryOthers& try_others) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int looks = 0;
    wait_until(
        [&] {
          if (added.load(std::memory_order_acquire) >= block) return true;
          // A thread that has not added its finished block within a few microseconds is most
          // often not running: another core's block is dearer to read than the thread's own, but
          // far cheaper than every thread waiting for that one to run again.
          if (++looks % 64 == 0 && Clock::now() - start > kPatience) try_others();
          return false;
        },
        [&] {
          std::unique_lock lock(mutex);
          sleepers.fetch_add(1);
          added_cv.wait(lock, [&] { return added.load() >= block; });
          sleepers.fetch_sub(1);
        });
  }
  void done(int block) {
    added.store(block + 1);
    if (sleepers.load() == 0) return;
    std::lock_guard lock(mutex);
    added_cv.notify_all();
  }
};

// The blocks a thread has simulated and not yet added to the sums, each in a slot of the thread's
// record buffers, so that a block that waits for its turn does not hold up the thread's next one.
// Invariant: the waiting blocks lie in the slots oldest, oldest + 1, ... (mod the slots), in
// increasing block order, and every other slot is free; the next block goes to free_slot(), which
// stays where it is while that block is simulated (start() to push()), however many of the waiting
// ones are added meanwhile. With none waiting and none under way the ring starts again at slot 0,
// whose lines are still in the cache.
class PendingBlocks {
 public:
  static constexpr int kMaxSlots = 4;

  explicit PendingBlocks(int slots) : slots_(slots) {}
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_; }
  int free_slot() const { return (oldest_ + count_) % slots_; }
  int oldest_slot() const { return oldest_; }
  int oldest_block() const { return block_[oldest_]; }
  // A block is to be simulated into free_slot().
  void start() { under_way_ = true; }
  // BLOCK has been simulated into free_slot().
  void push(int block) {
    block_[free_slot()] = block;
    ++count_;
    under_way_ = false;
  }
  // The oldest block has been added.
  void pop() { oldest_ = --count_ == 0 && !under_way_ ? 0 : (oldest_ + 1) % slots_; }

 private:
  const int slots_;
  int block_[kMaxSlots] = {};
  int oldest_ = 0;
  int count_ = 0;
  bool under_way_ = false;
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
  BlockRecords records(int thread, int slot, int block);
  int take_block(Switches& found);
  void work(int thread);
  void add_oldest(int thread, PendingBlocks& pending);
  void add_in_turn(int thread, PendingBlocks& pending) {
    while (!pending.empty() && turn_.is_in(pending.oldest_block() - 1)) add_oldest(thread, pending);
  }
  void add(int block, const BlockRecords& records);
  void add_anyones_next();

  RunState& S_;
  const int threads_;
  const bool progress_;
  const std::int64_t first_;
  const int ntraj_;
  const int blocks_;
  const SystemRun run_;
  // The generator state at the start of every block. One thread finds each at the end of the
  // block before. With several, the thread that takes a block skips over its draws, in block
  // order under the lock that hands out the blocks, while the others simulate; the switches it
  // finds on the way, as many as its room holds, spare the block's simulation drawing them again.
  std::vector<u128> starts_;
  // What the hand-out writes at every block, and the turn further down, on cache lines of their
  // own: on a line with what the threads read at every step (the grid, the record buffers), each
  // write would take the line from the other core.
  alignas(64) Trajectory quick_;  // the quick pass's trajectory variables, carried from block to block
  std::mutex handing_out_;
  int next_block_ = 0;
  alignas(64) std::vector<ThreadShare> own_;
  // Each thread's record buffers, slots_ blocks of rows_per_block_ rows. Left unset: a slot's
  // pages are touched first when a block is simulated into it, and most slots beyond the first
  // never are. On a long grid fewer slots keep all threads' records within kMostRecords; the slots
  // change the order of the work alone, never a sum.
  const std::size_t rows_per_block_;
  const int slots_;
  const int block_size_;  // trajectories in a block, the last one fewer
  std::unique_ptr<double[]> Yrec_;
  std::unique_ptr<int[]> Lrec_;
  // Each thread's noise for BlockSteps, a cache line clear of the next thread's.
  const std::size_t psi_stride_;
  std::vector<double> psi_storage_;
  // Where each block's records wait to be added, once simulated: 1 + its slot's number among all
  // threads' slots, 0 before. The release store publishes the records to the thread that adds them.
  std::unique_ptr<std::atomic<int>[]> waiting_in_;
  Turn turn_;
};

BlockLoop::BlockLoop(RunState& S, int threads, std::int64_t first, int count, bool progress)
    : S_(S), threads_(threads_with_room(threads, S.NTIME1)), progress_(progress), first_(first), ntraj_(count),
      blocks_((count + block_size(S.NTIME1) - 1) / block_size(S.NTIME1)), run_(S),
      starts_(static_cast<std::size_t>(blocks_) + 1), quick_(S.tr),
      rows_per_block_(static_cast<std::size_t>(block_size(S.NTIME1)) * S.NTIME1),
      slots_(static_cast<int>(std::clamp<std::size_t>(
          kMostRecords / (trajectory_bytes(S.NTIME1) * static_cast<std::size_t>(block_size(S.NTIME1)) * threads_), 1,
          PendingBlocks::kMaxSlots))),
      block_size_(block_size(S.NTIME1)),
      Yrec_(std::make_unique_for_overwrite<double[]>(rows_per_block_ * 4 * slots_ * threads_)),
      Lrec_(std::make_unique_for_overwrite<int[]>(rows_per_block_ * slots_ * threads_)),
      psi_stride_(static_cast<std::size_t>(S.NTIME1) * BlockSteps::kGroup + 8),
      psi_storage_(psi_stride_ * threads_), waiting_in_(std::make_unique<std::atomic<int>[]>(blocks_)) {
  starts_[0] = state_of_digits(S.N0, S.N1, S.N2, S.N3, S.N4, S.N5, S.N6, S.N7, S.N8, S.N9);
  // About one switch per trajectory is usual. One thread finds none beforehand.
  own_.reserve(static_cast<std::size_t>(threads_));
  for (int i = 0; i < threads_; ++i) own_.emplace_back(S, threads_ > 1 ? 4 * static_cast<std::size_t>(block_size_) : 0);
}

BlockRecords BlockLoop::records(int thread, int slot, int block) {
  const std::size_t first = rows_per_block_ * (static_cast<std::size_t>(slots_) * thread + slot);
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

void BlockLoop::add(int block, const BlockRecords& records) {
  if (progress_) progress_lines(first_of(block), count_of(block), progress_period(S_.NTRAJ));
  add_block(S_, records);
  if (S_.TABLES) add_block_powers(S_, records);
  turn_.done(block);
}

void BlockLoop::add_anyones_next() {
  const int b = turn_.added.load(std::memory_order_acquire);
  if (b >= blocks_) return;
  const int in = waiting_in_[b].load(std::memory_order_acquire);
  if (in == 0 || !turn_.claim(b)) return;
  add(b, records((in - 1) / slots_, (in - 1) % slots_, b));
}

void BlockLoop::add_oldest(int thread, PendingBlocks& pending) {
  const int b = pending.oldest_block();
  turn_.wait_for(b, [this] { add_anyones_next(); });
  // Added by another thread, the block's slot is free once that one is done with it.
  if (turn_.claim(b))
    add(b, records(thread, pending.oldest_slot(), b));
  else
    turn_.wait_for(b + 1, [] {});
  pending.pop();
}

void BlockLoop::work(int thread) {
  ThreadShare& own = own_[thread];
  double* const psi = &psi_storage_[psi_stride_ * thread];
  PendingBlocks pending{slots_};
  for (int b; (b = take_block(own.known)) < blocks_;) {
    if (pending.full()) add_oldest(thread, pending);
    const BlockRecords block = records(thread, pending.free_slot(), b);
    pending.start();
    BlockSteps steps{run_, starts_[b], psi, own.known};
    int t = 0;
    for (; t < block.trajectories() && !pending.empty(); ++t) {
      steps.run(own.tr, block.trajectory(t));
      // A waiting block whose turn came goes in now, not after this block: the others' blocks
      // wait for it. Its records are in this core's cache, and adding them changes nothing here.
      add_in_turn(thread, pending);
    }
    for (; t < block.trajectories(); ++t) steps.run(own.tr, block.trajectory(t));
    steps.finish();
    for (int t = 0; t < block.trajectories(); ++t) count_histograms(run_, own.sums->P, block.trajectory(t));
    if (threads_ == 1) starts_[b + 1] = steps.state();
    waiting_in_[b].store(1 + slots_ * thread + pending.free_slot(), std::memory_order_release);
    pending.push(b);
    add_in_turn(thread, pending);
  }
  while (!pending.empty()) add_oldest(thread, pending);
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
