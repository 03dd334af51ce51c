#include "base/sized_thread.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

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

// The body run on a stack of the program's own on the calling thread, and its status: what a
// context's entry, which takes no pointers, finds.
struct OnStack {
  int argc;
  char** argv;
  int (*body)(int, char**);
  int status;
};
OnStack* on_stack = nullptr;

// The stack the caller switched from, for the switch back. The address sanitizer follows a
// switch of stacks only when told (swapcontext, which it would follow, it warns of on standard
// error, so the switches are getcontext's and setcontext's); elsewhere these do nothing.
void* caller_fake_stack = nullptr;
const void* caller_stack = nullptr;
std::size_t caller_stack_size = 0;

void leaving([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom, [[maybe_unused]] std::size_t size) {
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

void arrived([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** bottom, [[maybe_unused]] std::size_t* size) {
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#endif
}

void run_on_stack() {
  arrived(nullptr, &caller_stack, &caller_stack_size);
  on_stack->status = on_stack->body(on_stack->argc, on_stack->argv);
  // Back to the caller through the context's link; this stack is not used again.
  leaving(nullptr, caller_stack, caller_stack_size);
}

// BODY(ARGC, ARGV) on the calling thread, switched to a stack of kThreadStackBytes mapped here
// with a guard page below it, for when no thread may be started (a limit of the user's processes,
// ulimit -u): the run goes on, as on a thread of that stack. Without room for it, memory is
// exhausted: diagnostic 41.
int on_mapped_stack(int argc, char** argv, int (*body)(int, char**)) {
  const auto guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const mapped = mmap(nullptr, guard + kThreadStackBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED || mprotect(mapped, guard, PROT_NONE) != 0) memory_exhausted();
  void* const stack = static_cast<char*>(mapped) + guard;
  OnStack run{argc, argv, body, 0};
  on_stack = &run;
  ucontext_t caller{}, context{};
  getcontext(&context);
  context.uc_stack.ss_sp = stack;
  context.uc_stack.ss_size = kThreadStackBytes;
  context.uc_link = &caller;
  makecontext(&context, run_on_stack, 0);
  // The body's return resumes the caller's context here a second time, with started set.
  volatile bool started = false;
  getcontext(&caller);
  if (!started) {
    started = true;
    leaving(&caller_fake_stack, stack, kThreadStackBytes);
    setcontext(&context);
  }
  arrived(caller_fake_stack, nullptr, nullptr);
  munmap(mapped, guard + kThreadStackBytes);
  return run.status;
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
    return status;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
    memory_exhausted();
  }
  // No thread may be started: the body on this one, whose signals it then takes.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return on_mapped_stack(argc, argv, body);
}

}  // namespace rsmc
