#include "base/sized_thread.h"

#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <system_error>
#include <utility>

#include "base/diagnostics.h"

namespace rsmc {
namespace {

void* run_body(void* body) noexcept {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return nullptr;
}

// Whether the calling thread's stack may grow to kThreadStackBytes: the stack limit allows it.
bool stack_limit_fits() {
  rlimit stack{};
  return getrlimit(RLIMIT_STACK, &stack) == 0 && (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur >= kThreadStackBytes);
}

}  // namespace

SizedThread::SizedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    if (error == 0) error = pthread_create(&id_, &attributes, run_body, owned.get());
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  owned.release();
  joinable_ = true;
}

void SizedThread::join() {
  if (!joinable_) return;
  pthread_join(id_, nullptr);
  joinable_ = false;
}

int on_own_stack(int argc, char** argv, int (*body)(int, char**)) {
  // The usual limit, 8 MiB, gives the calling thread the stack, and the run no other thread.
  if (stack_limit_fits()) return body(argc, argv);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  int status = 0;
  try {
    // The body's thread starts with every signal held, as its creator, and takes back the
    // process's mask once it runs: a signal sent meanwhile waits for it.
    SizedThread thread([&] {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      status = body(argc, argv);
    });
    thread.join();
  } catch (const std::system_error&) {
    memory_exhausted();
  } catch (const std::bad_alloc&) {
    memory_exhausted();
  }
  return status;
}

}  // namespace rsmc
