#include "output/result_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/write_all.h"

namespace rsmc {
namespace {

struct ResultFile {
  const char* name;
  std::string path{};  // full path, for messages only
  bool read_only = false;
  // What the new file takes over from a regular file at the name; a new name, or a link, gets
  // the mode that creating it would give.
  bool replaces_file = false;
  struct stat old{};
  std::string temp{};  // the temporary file's name in the directory, while it exists
};

// The six result files, then the record of the run, unit 7, which only a run with options writes,
// and the tables, units 8 and 9, which a run writes when asked.
ResultFile files[9] = {{"1emd.dat"}, {"2emd.dat"}, {"3epl.dat"}, {"4ep1.dat"}, {"5ep2.dat"},
                       {"6eplk.dat"}, {"run.toml"}, {"moments.csv"}, {"densities.csv"}};
bool written[9] = {true, true, true, true, true, true, false, false, false};

// Files in the order in which they are written: the record last, once the results are in place.
constexpr int kWritingOrder[9] = {4, 5, 6, 1, 2, 3, 8, 9, 7};

// The working directory as it was at start-up, wherever it is moved to.
int directory = -1;
std::string directory_path;
mode_t new_file_mode = 0644;

// Standard input, output and error open before anything else, so that no file the run opens takes
// descriptor 0, 1 or 2 and receives progress lines or diagnostics.
void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// For messages: the working directory's path, or what the system knows of a directory that has
// been removed or lies beyond what may be read ("/x/run (deleted)").
std::string current_directory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      const ssize_t n = readlink("/proc/self/cwd", buf.data(), buf.size());
      return n > 0 && static_cast<std::size_t>(n) < buf.size() ? std::string(buf.data(), static_cast<std::size_t>(n)) : ".";
    }
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is a device";
}

[[noreturn]] void result_file_fail(int number, int unit, const char* reason) {
  file_fail(number, unit, files[unit - 1].path.c_str(), reason);
}

// A new name in the directory needs the right to write and search it.
void check_directory_takes(int unit) {
  if (faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0) return;
  const int reason = errno;
  result_file_fail(reason == EACCES || reason == EPERM ? kPermissionDenied : kOpenFailure, unit, std::strerror(reason));
}

// Removes every temporary file still there and ends the run with diagnostic NUMBER for UNIT.
[[noreturn]] void abandon_temporaries(int number, int unit, int reason) {
  for (const ResultFile& f : files)
    if (!f.temp.empty()) unlinkat(directory, f.temp.c_str(), 0);
  result_file_fail(number, unit, std::strerror(reason));
}

// A new, empty temporary file beside F, named after it and this process, never one that was
// there before (O_EXCL): a stale one from a killed run with the same number is passed over.
int create_temporary(ResultFile& f) {
  const std::string base = std::string(".") + f.name + ".tmp-" + std::to_string(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    const int fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) f.temp = std::move(name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The temporary file of F with BYTES, reserved, its rights and owner set, flushed and closed.
void write_temporary(ResultFile& f, int unit, const std::string& bytes) {
  const int fd = create_temporary(f);
  if (fd < 0) abandon_temporaries(kWriteError, unit, errno);
  int reason = 0;
  if (!bytes.empty()) {
    do reason = fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
    while (reason == EINTR);
    // A file system that cannot reserve space says so, and is trusted to take the bytes.
    if (reason == EOPNOTSUPP || reason == ENOSYS || reason == EINVAL) reason = 0;
  }
  errno = 0;
  if (reason == 0 && !write_all(fd, bytes)) reason = errno != 0 ? errno : EIO;
  // The owner where the process may (root; an ordinary user at least the group, if a member), and
  // before the mode, since a change of owner clears the set-user-ID and set-group-ID bits.
  if (reason == 0 && f.replaces_file && fchown(fd, f.old.st_uid, f.old.st_gid) != 0) {
    const int group_kept = fchown(fd, static_cast<uid_t>(-1), f.old.st_gid);
    static_cast<void>(group_kept);
  }
  if (reason == 0 && fchmod(fd, f.replaces_file ? f.old.st_mode & 07777 : new_file_mode) != 0) reason = errno;
  if (reason == 0 && fsync(fd) != 0) reason = errno;
  if (reason != 0) {
    close(fd);
    abandon_temporaries(kWriteError, unit, reason);
  }
  if (close(fd) != 0) abandon_temporaries(kCloseError, unit, errno);
}

// The last file the run writes.
int last_unit() {
  int last = 0;
  for (int unit : kWritingOrder)
    if (written[unit - 1]) last = unit;
  return last;
}

}  // namespace

void check_result_files(const std::string& dir, bool with_record, bool with_tables) {
  open_standard_streams();
  written[6] = with_record;
  written[7] = written[8] = with_tables;
  directory_path = dir == "." ? current_directory() : dir.starts_with('/') ? dir : current_directory() + "/" + dir;
  for (ResultFile& f : files) f.path = directory_path + "/" + f.name;
  // O_PATH: the directory is held, not read, so one that may only be searched serves too.
  directory = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) result_file_fail(kOpenFailure, 1, std::strerror(errno));
  // A directory that has been removed takes no file.
  struct stat held;
  if (fstat(directory, &held) == 0 && held.st_nlink == 0) result_file_fail(kOpenFailure, 1, std::strerror(ENOENT));
  const mode_t mask = umask(0);
  umask(mask);
  new_file_mode = 0666 & ~mask;

  for (int unit = 1; unit <= 9; ++unit) {
    if (!written[unit - 1]) continue;
    ResultFile& f = files[unit - 1];
    f.read_only = f.replaces_file = false;
    if (fstatat(directory, f.name, &f.old, AT_SYMLINK_NOFOLLOW) != 0) {
      const int reason = errno;
      if (reason != ENOENT)
        result_file_fail(reason == EACCES ? kPermissionDenied : kOpenFailure, unit, std::strerror(reason));
      check_directory_takes(unit);
      continue;
    }
    if (S_ISLNK(f.old.st_mode)) {
      check_directory_takes(unit);
      continue;
    }
    if (!S_ISREG(f.old.st_mode)) result_file_fail(kOpenFailure, unit, kind_of(f.old.st_mode));
    // Read-only by the rights of this process, or by the mode bits alone, which root's rights
    // would pass over: a file that nobody may write was made so on purpose.
    if (faccessat(directory, f.name, W_OK, AT_EACCESS) != 0 || (f.old.st_mode & 0222) == 0) {
      const int reason = errno;
      if (faccessat(directory, f.name, R_OK, AT_EACCESS) != 0)
        result_file_fail(reason == EROFS ? kOpenFailure : kPermissionDenied, unit, std::strerror(reason));
      f.read_only = true;
      continue;
    }
    check_directory_takes(unit);
    f.replaces_file = true;
  }
  // Known now, so the run need not simulate for nothing.
  for (int unit : kWritingOrder)
    if (written[unit - 1] && files[unit - 1].read_only) result_file_fail(kWriteReadOnly, unit, nullptr);
}

void write_result_files(const ResultContents& contents, const std::string& record, const TableContents& tables) {
  const auto bytes_of = [&](int unit) -> const std::string& {
    return unit == 7 ? record : unit > 7 ? tables[unit - 8] : contents[unit - 1];
  };
  // Beyond the file-size limit a write would fail part of the way: known before any file exists.
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    for (int unit : kWritingOrder)
      if (written[unit - 1] && bytes_of(unit).size() > limit.rlim_cur)
        result_file_fail(kWriteError, unit, std::strerror(EFBIG));

  // A signal from here on takes effect once every file is in place (or every temporary file gone).
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);

  for (int unit : kWritingOrder)
    if (written[unit - 1]) write_temporary(files[unit - 1], unit, bytes_of(unit));
  for (int unit : kWritingOrder) {
    if (!written[unit - 1]) continue;
    ResultFile& f = files[unit - 1];
    if (renameat(directory, f.temp.c_str(), directory, f.name) != 0) abandon_temporaries(kWriteError, unit, errno);
    f.temp.clear();
  }
  // The renames themselves on the disk. A directory that may not be read, or a file system that
  // cannot flush one, is passed over: the files' own bytes are flushed already.
  const int dir = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int reason = fsync(dir) == 0 ? 0 : errno;
    close(dir);
    if (reason == EIO) result_file_fail(kWriteError, last_unit(), std::strerror(reason));
  }

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace rsmc
