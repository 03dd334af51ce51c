#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rsmc {

// WORK(i) on THREADS threads, i = 0 .. THREADS - 1, the calling thread doing WORK(0); returns once
// every one has returned. A thread that cannot be started (no room for its stack, a process limit)
// is passed over: the work is handed out as it is taken, so the others do its share, and no result
// depends on how many ran.
template <class Work>
void on_threads(int threads, const Work& work) {
  std::vector<std::thread> helpers;
  try {
    for (int i = 1; i < threads; ++i) helpers.emplace_back([&work, i] { work(i); });
  } catch (const std::system_error&) {
  }
  work(0);
  for (std::thread& h : helpers) h.join();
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
    added_cv_.wait(lock, [&] { return static_cast<int>(finished_.size()) < most_waiting_; });
    if (next_to_take_ >= end_) return std::nullopt;
    return next_to_take_++;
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

 private:
  const std::int64_t end_;
  const int most_waiting_;
  const Add add_;
  std::mutex mutex_;
  std::condition_variable added_cv_;
  std::int64_t next_to_take_;
  std::int64_t next_to_add_;
  std::map<std::int64_t, Piece> finished_;  // finished, waiting for their turn
};

}  // namespace rsmc
