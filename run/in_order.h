#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/sized_thread.h"

namespace rsmc {

// MAKE(n), what n threads need before they start (their buffers), for the most threads n <=
// THREADS whose memory can be had: a thread without room for its buffers is one fewer, not the
// end of the run. With one thread, exhaustion ends the run as it does anywhere else.
template <class Make>
auto for_threads_that_fit(int threads, const Make& make) {
  for (int n = threads; n > 1; --n) {
    try {
      const MemoryMayFail may_fail;
      return make(n);
    } catch (const std::bad_alloc&) {
    }
  }
  return make(1);
}

// RESERVE(), the memory a thread started by on_threads needs before it takes work: true once it
// has it, false if it cannot have it, and then the thread takes no work and leaves its share to
// the others. (The calling thread's is had before the others start, and without it the run ends.)
template <class Reserve>
bool helper_has_memory(const Reserve& reserve) {
  try {
    const MemoryMayFail may_fail;
    reserve();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// WORK(i) on THREADS threads, i = 0 .. THREADS - 1, the calling thread doing WORK(0); returns once
// every one has returned. A thread that cannot be started (no room for its stack or its state, a
// process limit) is passed over: the work is handed out as it is taken, so the others do its
// share, and no result depends on how many ran. Each has a stack of kThreadStackBytes, whatever
// the process's stack limit.
template <class Work>
void on_threads(int threads, const Work& work) {
  std::vector<SizedThread> helpers;
  {
    const MemoryMayFail may_fail;
    try {
      helpers.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
      for (int i = 1; i < threads; ++i) helpers.emplace_back([&work, i] { work(i); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  work(0);
  for (SizedThread& h : helpers) h.join();
}

// Pieces of work numbered FIRST .. END - 1, taken by any number of threads, finished in any order
// and added in their own order: a finished piece is added as soon as every piece before it is in,
// by whichever thread finds it next in line, under one lock, so that ADD(i, piece) is called for
// i = FIRST, FIRST + 1, ... one after another, never two at once. A thread that takes a piece
// while MOST_WAITING finished pieces wait for their turn waits first, so that few are held.
template <class Piece>
class InOrder {
 public:
  using Add = std::function<void(std::int64_t, Piece&)>;

  InOrder(std::int64_t first, std::int64_t end, int most_waiting, Add add)
      : end_(end), most_waiting_(most_waiting), add_(std::move(add)), next_to_take_(first), next_to_add_(first) {}

  // The next piece to simulate, or none once every piece has been taken.
  std::optional<std::int64_t> take() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  // Piece I is finished: it goes in, and so does every finished piece after it that is then next.
  void finished(std::int64_t i, Piece piece) {
    std::lock_guard lock(mutex_);
    finished_.emplace(i, std::move(piece));
    for (auto next = finished_.find(next_to_add_); next != finished_.end(); next = finished_.find(next_to_add_)) {
      add_(next_to_add_, next->second);
      finished_.erase(next);
      ++next_to_add_;
    }
    added_cv_.notify_all();
  }

  // Takes and finishes pieces on THREADS threads, each piece i made by MAKE(thread, i) on the
  // thread that took it, until every piece is in.
  template <class Make>
  void run(int threads, const Make& make) {
    on_threads(threads, [&](int thread) {
      while (const std::optional<std::int64_t> i = take()) finished(*i, make(thread, *i));
    });
  }

  // As run, for a MAKE that changes nothing but the piece it returns: a thread that runs out of
  // memory making a piece gives it back for another to make, and takes no more. What is given back
  // once every thread has left is made by the calling thread alone, with the others' room (their
  // stacks too) free again; there exhaustion ends the run.
  template <class Make>
  void run_giving_back(int threads, const Make& make) {
    // Alone, a thread has nobody to give a piece to; and MAKE may run pieces of its own on threads.
    if (threads == 1) return run(threads, make);
    on_threads(threads, [&](int thread) {
      while (const std::optional<std::int64_t> i = take()) {
        std::optional<Piece> piece;
        try {
          const MemoryMayFail may_fail;
          piece.emplace(make(thread, *i));
        } catch (const std::bad_alloc&) {
          give_back(*i);
          return;
        }
        finished(*i, std::move(*piece));
      }
    });
    while (const std::optional<std::int64_t> i = take()) finished(*i, make(0, *i));
  }

 private:
  std::optional<std::int64_t> take(std::unique_lock<std::mutex>& lock) {
    // A piece given back comes first and at once: the pieces waiting may be waiting for it.
    added_cv_.wait(lock, [&] { return !given_back_.empty() || static_cast<int>(finished_.size()) < most_waiting_; });
    if (!given_back_.empty()) {
      const std::int64_t i = *given_back_.begin();
      given_back_.erase(given_back_.begin());
      return i;
    }
    if (next_to_take_ >= end_) return std::nullopt;
    return next_to_take_++;
  }

  void give_back(std::int64_t i) {
    {
      std::lock_guard lock(mutex_);
      given_back_.insert(i);
    }
    added_cv_.notify_all();
  }

  const std::int64_t end_;
  const int most_waiting_;
  const Add add_;
  std::mutex mutex_;
  std::condition_variable added_cv_;
  std::int64_t next_to_take_;
  std::int64_t next_to_add_;
  std::map<std::int64_t, Piece> finished_;  // finished, waiting for their turn
  std::set<std::int64_t> given_back_;       // taken and given back unmade
};

}  // namespace rsmc
