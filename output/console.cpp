#include "output/console.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/write_all.h"

namespace rsmc {
namespace {

// The status line of a run on a terminal; only the thread that writes the progress lines, in
// order, touches it.
struct StatusLine {
  bool shown = false;  // standard error is a terminal, and the run has begun
  std::int64_t total = 0;
  std::int64_t first = 0;
  std::chrono::steady_clock::time_point start, last;
  bool written = false;

  void update(std::int64_t done) {
    const auto now = std::chrono::steady_clock::now();
    if (!shown || now - last < std::chrono::seconds(1)) return;
    last = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double rate = static_cast<double>(done - first) / seconds;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "\r%lld of %lld trajectories, %.3g a second, %.0f s left\033[K",
                                static_cast<long long>(done), static_cast<long long>(total), rate,
                                rate > 0 ? static_cast<double>(total - done) / rate : 0.0);
    written = write_all(STDERR_FILENO, std::string_view(line, static_cast<std::size_t>(n))) || written;
  }
} status;

}  // namespace

void start_status_line(std::int64_t total, std::int64_t first) {
  status.shown = isatty(STDERR_FILENO) == 1;
  status.total = total;
  status.first = first;
  status.start = status.last = std::chrono::steady_clock::now();
}

void clear_status_line() {
  if (status.written) write_all(STDERR_FILENO, "\r\033[K");
  status.shown = status.written = false;
}

void update_status_line(std::int64_t done) { status.update(done); }

void progress_line(std::int64_t ITRAJ) {
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%12lld\r\n", static_cast<long long>(ITRAJ));
  errno = 0;
  if (write_all(STDOUT_FILENO, std::string_view(line, static_cast<std::size_t>(length)))) return;
  // A reader that has gone away is no error of the run's; any other failure is said once.
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (errno == EPIPE || said.test_and_set()) return;
  const std::string message = std::string("progress: write error: ") + std::strerror(errno != 0 ? errno : EIO) + "\n";
  write_all(STDERR_FILENO, message);
}

void normal_stop() { std::exit(0); }

}  // namespace rsmc
