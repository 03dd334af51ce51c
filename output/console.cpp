#include "output/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace rsmc {

void progress_line(int ITRAJ) {
  char line[16];
  const int length = std::snprintf(line, sizeof line, "%12d\r\n", ITRAJ);
  const char* p = line;
  int left = length;
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<int>(n);
  }
}

void normal_stop() { std::exit(0); }

}  // namespace rsmc
