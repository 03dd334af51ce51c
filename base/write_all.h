#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace rsmc {

// Hands BYTES to descriptor FD, however many writes it takes, resuming after an interrupted one.
// Returns false at the first write that fails or writes nothing.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace rsmc
