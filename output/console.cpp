#include "output/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/write_all.h"

namespace rsmc {

void progress_line(int ITRAJ) {
  char line[16];
  const int length = std::snprintf(line, sizeof line, "%12d\r\n", ITRAJ);
  write_all(STDOUT_FILENO, std::string_view(line, static_cast<std::size_t>(length)));
}

void normal_stop() { std::exit(0); }

}  // namespace rsmc
