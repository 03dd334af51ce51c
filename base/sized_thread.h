#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace rsmc {

// The stack of every thread the program starts. A thread's stack is by default the process's
// stack limit (ulimit -s), which may be far too small for the run's frames (its configuration, a
// model file's parse); this one is the same whatever the limit. The deepest parse of a model file
// of the largest size takes under 4 MiB, a run's frames a few hundred KiB.
inline constexpr std::size_t kThreadStackBytes = std::size_t{8} << 20;

// A thread running BODY on a stack of kThreadStackBytes, joined at the latest when it goes. One
// that cannot be started (no room for its stack, a process limit) throws std::system_error, as a
// std::thread does.
class SizedThread {
 public:
  explicit SizedThread(std::function<void()> body);
  SizedThread(SizedThread&& other) noexcept : id_(other.id_), joinable_(other.joinable_) { other.joinable_ = false; }
  SizedThread& operator=(SizedThread&&) = delete;
  ~SizedThread() { join(); }

  void join();

 private:
  pthread_t id_{};
  bool joinable_ = false;
};

// BODY(ARGC, ARGV), the whole program, with its status: on the calling thread where the stack
// limit lets its stack grow to kThreadStackBytes, else on a thread of that stack, so that no stack
// limit a process can be started with makes the run's frames overflow. On such a thread, signals
// reach the body alone (the calling thread holds every one while it waits), so that what the body
// holds back (the final renames) no signal can interrupt elsewhere. Where no thread may be
// started (a limit of the user's processes), the calling thread runs the body on a stack of that
// size mapped for it. Without room for the stack, memory is exhausted: diagnostic 41.
int on_own_stack(int argc, char** argv, int (*body)(int, char**));

}  // namespace rsmc
