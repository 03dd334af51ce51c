#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rsmc {

// Gives the open file FD, new and meant to replace a regular file whose status was OLD, that file's
// owner where the process may (root; an ordinary user at least the group, if a member), then its
// mode: in that order, since a change of owner clears the set-user-ID and set-group-ID bits.
// Returns 0, or the reason the mode could not be set.
inline int keep_owner_and_mode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    const int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(group_kept);
  }
  return fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace rsmc
