#include "output/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/write_all.h"

namespace rsmc {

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
