#include "output/result_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/file_rights.h"
#include "base/write_all.h"

namespace rsmc {
namespace {

// The user whose process holds the flock on the file open at FD, if the kernel's list of locks
// names the process and it can still be found; -1 otherwise.
long lock_holder_uid(int fd) {
  struct stat locked{};
  if (fstat(fd, &locked) != 0) return -1;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    char kind[16];
    int pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &dev_major, &dev_minor, &inode) != 5) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || inode != locked.st_ino || dev_major != major(locked.st_dev) ||
        dev_minor != minor(locked.st_dev))
      continue;
    struct stat process{};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &process) == 0) return static_cast<long>(process.st_uid);
  }
  return -1;
}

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

// The file system's flags of the open file FD that forbid replacing it or renaming within it:
// append-only or immutable (chattr +a, +i). A file system without such flags has none.
bool append_only_or_immutable(int fd) {
  int flags = 0;
  return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// The kernel's own file systems, whose directories take no new regular file whatever the rights.
const char* kernel_file_system(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return nullptr;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: return "cgroup";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case PSTOREFS_MAGIC: return "pstore";
    case BPF_FS_MAGIC: return "bpf";
    case EFIVARFS_MAGIC: return "efivarfs";
    default: return nullptr;
  }
}

// Whether the process may rename over a name owned by OWNER in the held directory DIR: in a
// directory with the sticky bit (a shared /tmp) only the name's or the directory's owner may,
// or root.
bool sticky_forbids(const struct stat& dir, uid_t owner) {
  const uid_t me = geteuid();
  return (dir.st_mode & S_ISVTX) != 0 && me != 0 && owner != me && dir.st_uid != me;
}

// A temporary file of a result name left by a run that was killed (".1emd.dat.tmp-PID" or
// ".1emd.dat.tmp-PID-N"): its process number, or 0 for any other name.
pid_t leftover_process(const char* entry) {
  for (const char* name : kUnitNames) {
    const std::string prefix = std::string(".") + name + ".tmp-";
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = entry + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || !std::isdigit(static_cast<unsigned char>(*digits)) || pid <= 0) return 0;
    if (*end == '-') {
      const char* attempt = end + 1;
      std::strtol(attempt, &end, 10);
      if (end == attempt) return 0;
    }
    return *end == '\0' ? static_cast<pid_t>(pid) : 0;
  }
  return 0;
}

// Flushes the directory held at DIRECTORY to the disk: 0, or the device's error. A directory that
// may not be read, or a file system that cannot flush one, is passed over: the files' own bytes
// are flushed already.
int flush_directory(int directory) {
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int reason = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return reason == EINVAL ? 0 : reason;
}

// The names for a directory beside the set that keeps a run's results when they cannot replace
// it: the time and the process, then with a number should those be taken already.
std::vector<std::string> keeping_names() {
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = std::string("rsmc-results-") + when + "-" + std::to_string(getpid());
  std::vector<std::string> names = {base};
  for (int n = 1; n < 10; ++n) names.push_back(base + "-" + std::to_string(n));
  return names;
}

}  // namespace

std::vector<int> writing_order(bool with_record, bool with_tables, bool with_six) {
  std::vector<int> units;
  if (with_six) units = {4, 5, 6, 1, 2, 3};
  if (with_tables) units.insert(units.end(), std::begin(kTableUnits), std::end(kTableUnits));
  if (with_record) units.push_back(kRecordUnit);
  return units;
}

ResultSet::ResultSet(ResultSet&& other) noexcept
    : directory_(std::exchange(other.directory_, -1)),
      lock_(std::exchange(other.lock_, -1)),
      lock_file_(std::exchange(other.lock_file_, -1)),
      reserve_{std::exchange(other.reserve_[0], -1), std::exchange(other.reserve_[1], -1)},
      new_file_mode_(other.new_file_mode_),
      files_(std::move(other.files_)) {}

ResultSet::~ResultSet() {
  if (directory_ >= 0) close(directory_);
  if (lock_ >= 0) close(lock_);
  if (lock_file_ >= 0) close(lock_file_);
  for (const int fd : reserve_)
    if (fd >= 0) close(fd);
}

std::vector<std::string> ResultSet::names() const {
  std::vector<std::string> names;
  for (const File& f : files_) names.emplace_back(f.name);
  return names;
}

ResultSet::File& ResultSet::file(int unit) {
  for (File& f : files_)
    if (f.unit == unit) return f;
  std::fprintf(stderr, "rsmc: unit %d is not among the result files\n", unit);
  std::abort();
}

std::string& ResultSet::bytes(int unit) {
  File& f = file(unit);
  if (!f.bytes) f.bytes.emplace();
  return *f.bytes;
}

void ResultSet::fail(int number, const File& f, const char* reason) const {
  file_fail(number, f.unit, f.path.c_str(), reason);
}

// A new name in the directory needs the right to write and search it.
void ResultSet::check_directory_takes(const File& f) const {
  if (faccessat(directory_, ".", W_OK | X_OK, AT_EACCESS) == 0) return;
  const int reason = errno;
  fail(reason == EACCES || reason == EPERM ? kPermissionDenied : kOpenFailure, f, std::strerror(reason));
}

// Removes every temporary file still there and ends the run with diagnostic NUMBER for F.
void ResultSet::abandon_temporaries(int number, const File& f, int reason) {
  for (const File& other : files_)
    if (!other.temp.empty()) unlinkat(directory_, other.temp.c_str(), 0);
  fail(number, f, std::strerror(reason));
}

// A new, empty temporary file beside F, named after it and this process, never one that was
// there before (O_EXCL): a stale one from a killed run with the same number is passed over.
int ResultSet::create_temporary(File& f) {
  const std::string base = std::string(".") + f.name + ".tmp-" + std::to_string(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    const int fd = openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) f.temp = std::move(name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The temporary file of F with its bytes, reserved, its rights and owner set, flushed and closed.
void ResultSet::write_temporary(File& f) {
  const std::string& bytes = *f.bytes;
  const int fd = create_temporary(f);
  if (fd < 0) abandon_temporaries(kWriteError, f, errno);
  int reason = 0;
  if (!bytes.empty()) {
    do reason = fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
    while (reason == EINTR);
    // A file system that cannot reserve space says so, and is trusted to take the bytes.
    if (reason == EOPNOTSUPP || reason == ENOSYS || reason == EINVAL) reason = 0;
  }
  errno = 0;
  if (reason == 0 && !write_all(fd, bytes)) reason = errno != 0 ? errno : EIO;
  if (reason == 0)
    reason = f.replaces_file ? keep_owner_and_mode(fd, f.old) : fchmod(fd, new_file_mode_) == 0 ? 0 : errno;
  if (reason == 0 && fsync(fd) != 0) reason = errno;
  if (reason != 0) {
    close(fd);
    abandon_temporaries(kWriteError, f, reason);
  }
  if (close(fd) != 0) abandon_temporaries(kCloseError, f, errno);
}

ResultSet check_result_files(const std::string& dir, const std::vector<int>& units) {
  open_standard_streams();
  ResultSet set;
  const std::string directory_path =
      dir == "." ? current_directory() : dir.starts_with('/') ? dir : current_directory() + "/" + dir;
  for (const int unit : units) {
    const char* name = kUnitNames[static_cast<std::size_t>(unit - 1)];
    set.files_.push_back({.unit = unit, .name = name, .path = directory_path + "/" + name});
  }
  // The first file, for a directory that cannot be held.
  const ResultSet::File& first = *std::min_element(set.files_.begin(), set.files_.end(),
                                                   [](const auto& a, const auto& b) { return a.unit < b.unit; });
  // O_PATH: the directory is held, not read, so one that may only be searched serves too.
  set.directory_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (set.directory_ < 0) set.fail(kOpenFailure, first, std::strerror(errno));
  // A directory that has been removed takes no file.
  struct stat held{};
  if (fstat(set.directory_, &held) == 0 && held.st_nlink == 0) set.fail(kOpenFailure, first, std::strerror(ENOENT));
  const mode_t mask = umask(0);
  umask(mask);
  set.new_file_mode_ = 0666 & ~mask;
  // One run at a time in a directory: the lock lasts as long as the process, whatever ends it. A
  // directory that may be written and searched but not read cannot be opened to be locked: a
  // lock file in it is locked instead, made as the result files are (never through a link, and
  // only a regular file serves), and left in place, since removing it would let two runs lock
  // two files of one name. A directory that may only be searched takes no file, and no lock.
  set.lock_ = openat(set.directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int lock = set.lock_;
  if (lock < 0 && errno == EACCES) {
    set.lock_file_ = openat(set.directory_, kLockFileName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            set.new_file_mode_);
    struct stat file{};
    if (set.lock_file_ >= 0 && fstat(set.lock_file_, &file) == 0 && S_ISREG(file.st_mode)) lock = set.lock_file_;
  }
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    // A lock another user holds is named: the holder may be no run at all, only one who may read
    // the directory.
    const long holder = lock_holder_uid(lock);
    const std::string whose = holder >= 0 && holder != static_cast<long>(geteuid())
                                  ? " (its lock is held by another user, uid " + std::to_string(holder) + ")"
                                  : "";
    std::fprintf(stderr, "rsmc: %s: another run is writing its results into this directory%s; nothing was done\n",
                 escaped(directory_path).c_str(), whose.c_str());
    std::exit(kDirectoryBusy);
  }
  // The descriptors the end needs, held from now on.
  for (int& fd : set.reserve_) {
    fd = fcntl(set.directory_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      const std::string reason = std::string(std::strerror(errno)) + " (the end of the run could not open its files: ulimit -n)";
      set.fail(kOpenFailure, first, reason.c_str());
    }
  }
  if (const char* kind = kernel_file_system(set.directory_)) {
    const std::string reason = std::string("the directory is on the kernel's ") + kind + " file system, which takes no new file";
    set.fail(kOpenFailure, first, reason.c_str());
  }
  // A rename within an append-only or immutable directory is refused, so no result can be replaced.
  if (append_only_or_immutable(set.lock_)) set.fail(kPermissionDenied, first, "Operation not permitted (the directory is append-only or immutable)");

  std::vector<ResultSet::File*> by_unit;
  for (ResultSet::File& f : set.files_) by_unit.push_back(&f);
  std::sort(by_unit.begin(), by_unit.end(), [](const auto* a, const auto* b) { return a->unit < b->unit; });
  for (ResultSet::File* file : by_unit) {
    ResultSet::File& f = *file;
    if (fstatat(set.directory_, f.name, &f.old, AT_SYMLINK_NOFOLLOW) != 0) {
      const int reason = errno;
      if (reason != ENOENT) set.fail(reason == EACCES ? kPermissionDenied : kOpenFailure, f, std::strerror(reason));
      set.check_directory_takes(f);
      continue;
    }
    if (sticky_forbids(held, f.old.st_uid))
      set.fail(kPermissionDenied, f, "Operation not permitted (another user's name in a directory with the sticky bit)");
    if (S_ISLNK(f.old.st_mode)) {
      set.check_directory_takes(f);
      continue;
    }
    if (!S_ISREG(f.old.st_mode)) set.fail(kOpenFailure, f, kind_of(f.old.st_mode));
    // Read-only by the rights of this process, or by the mode bits alone, which root's rights
    // would pass over: a file that nobody may write was made so on purpose.
    if (faccessat(set.directory_, f.name, W_OK, AT_EACCESS) != 0 || (f.old.st_mode & 0222) == 0) {
      const int reason = errno;
      if (faccessat(set.directory_, f.name, R_OK, AT_EACCESS) != 0)
        set.fail(reason == EROFS ? kOpenFailure : kPermissionDenied, f, std::strerror(reason));
      f.read_only = true;
      continue;
    }
    set.check_directory_takes(f);
    const int fd = openat(set.directory_, f.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool fixed = append_only_or_immutable(fd);
    if (fd >= 0) close(fd);
    if (fixed) set.fail(kPermissionDenied, f, "Operation not permitted (the file is append-only or immutable)");
    f.replaces_file = true;
  }
  // Known now, so the run need not simulate for nothing.
  for (const ResultSet::File& f : set.files_)
    if (f.read_only) set.fail(kWriteReadOnly, f, nullptr);
  set.remove_leftover_temporaries();
  return set;
}

// Under the lock no other run writes here, so a temporary file of a result name whose process is
// gone was left by a run that was killed while it wrote. A directory that may not be read keeps
// them.
void ResultSet::remove_leftover_temporaries() const {
  const int fd = openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(entries)) {
    const pid_t pid = leftover_process(entry->d_name);
    if (pid != 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) leftovers.emplace_back(entry->d_name);
  }
  closedir(entries);
  for (const std::string& name : leftovers) {
    struct stat st;
    if (fstatat(directory_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(directory_, name.c_str(), 0);
  }
}

// What the commit of the set did, as the process that committed reports it: plain values, which a
// child process sends through a pipe.
struct ResultSet::Commit {
  int failed = -1;       // the file (in the writing order) whose name could not be replaced, or -1
  int error = 0;         // why: the system's error, or 0 where the name held what mode says
  mode_t mode = 0;
  bool restored = true;  // every name before it holds its old file again
  int kept = -1;         // the keeping name of the directory that holds the results, or -1
  int keep_error = 0;    // why the results could not be kept there, or not all of them
  int flush_error = 0;   // the flush of the directory once every name is replaced
  bool reported = false;
};

void ResultSet::write() {
  for (const File& f : files_)
    if (!f.bytes) {
      std::fprintf(stderr, "rsmc: no bytes for %s\n", f.name);
      std::abort();
    }
  // Beyond the file-size limit a write would fail part of the way: known before any file exists.
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    for (const File& f : files_)
      if (f.bytes->size() > limit.rlim_cur) fail(kWriteError, f, std::strerror(EFBIG));

  // A signal from here on takes effect once every file is in place (or every temporary file gone).
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (int& fd : reserve_) {
    close(fd);
    fd = -1;
  }

  for (File& f : files_) write_temporary(f);
  const std::vector<std::string> keeping = keeping_names();
  Commit outcome;
  commit_in_a_session_of_its_own(outcome, keeping);
  if (!outcome.reported || outcome.failed >= 0) report_failed_commit(outcome, keeping);
  if (outcome.flush_error != 0) {
    const std::string& path = files_.back().path;
    const std::string line = "rsmc: " + escaped(path.substr(0, path.rfind('/'))) +
                             ": every result file is replaced, but the directory could not be flushed to the disk (" +
                             std::strerror(outcome.flush_error) + "): whether the new files survive a crash is unknown\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::exit(kWriteError);
  }

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Puts the temporary file of F at its name: exchanged with the file or link there, or renamed to a
// name that is new, never over one made meanwhile; on a file system that can do neither, renamed
// over it. False, with the reason in C, where the name cannot be replaced.
bool ResultSet::place(File& f, Commit& c) {
  const char* temp = f.temp.c_str();
  for (int attempt = 0; attempt < 10; ++attempt) {
    struct stat at{};
    if (fstatat(directory_, f.name, &at, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) break;
      if (renameat2(directory_, temp, directory_, f.name, RENAME_NOREPLACE) == 0) {
        f.placed = File::Placed::created;
        return true;
      }
      if (errno == EEXIST) continue;
    } else {
      if (!S_ISREG(at.st_mode) && !S_ISLNK(at.st_mode)) {
        c.mode = at.st_mode;
        return false;
      }
      if (renameat2(directory_, temp, directory_, f.name, RENAME_EXCHANGE) == 0) {
        f.placed = File::Placed::exchanged;
        // What left the name must be a file or a link too, should it have changed since it was looked at.
        if (fstatat(directory_, temp, &at, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(at.st_mode) || S_ISLNK(at.st_mode)))
          return true;
        if (unplace(f)) {
          c.mode = at.st_mode;
          return false;
        }
        c.restored = false;
        break;
      }
      if (errno == ENOENT) continue;
    }
    if (errno != EINVAL) break;
    if (renameat(directory_, temp, directory_, f.name) == 0) {
      f.placed = File::Placed::renamed;
      return true;
    }
    break;
  }
  c.error = errno;
  return false;
}

// Takes the new file of F away from its name again, the old one back where it was exchanged.
bool ResultSet::unplace(File& f) {
  const char* temp = f.temp.c_str();
  bool undone = false;
  switch (f.placed) {
    case File::Placed::no: return true;
    case File::Placed::renamed: return false;
    case File::Placed::exchanged: undone = renameat2(directory_, temp, directory_, f.name, RENAME_EXCHANGE) == 0; break;
    case File::Placed::created: undone = renameat2(directory_, f.name, directory_, temp, RENAME_NOREPLACE) == 0; break;
  }
  if (undone) f.placed = File::Placed::no;
  return undone;
}

// Moves every new file not at its name into the first directory of the names KEEPING that can be
// made beside the set, under its own name; one that cannot be moved there is removed.
void ResultSet::keep_results(Commit& c, const std::vector<std::string>& keeping) {
  int into = -1;
  for (std::size_t k = 0; k < keeping.size(); ++k) {
    if (mkdirat(directory_, keeping[k].c_str(), 0777) == 0) {
      into = openat(directory_, keeping[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (into >= 0) c.kept = static_cast<int>(k);
      break;
    }
    if (errno != EEXIST) break;
  }
  if (into < 0) c.keep_error = errno;
  for (File& f : files_) {
    if (f.placed != File::Placed::no) continue;
    if (into < 0 || renameat2(directory_, f.temp.c_str(), into, f.name, RENAME_NOREPLACE) != 0) {
      if (c.keep_error == 0) c.keep_error = errno;
      unlinkat(directory_, f.temp.c_str(), 0);
    }
  }
  if (into >= 0) {
    fsync(into);
    close(into);
  }
}

// Commits the set in this process. Only system calls, so that a child forked from a process of
// many threads may run it.
void ResultSet::commit(Commit& c, const std::vector<std::string>& keeping) {
  std::size_t placed = 0;
  while (placed < files_.size() && place(files_[placed], c)) ++placed;
  if (placed < files_.size()) {
    c.failed = static_cast<int>(placed);
    for (std::size_t j = placed; j-- > 0;)
      if (!unplace(files_[j])) c.restored = false;
    keep_results(c, keeping);
  } else {
    for (const File& f : files_)
      if (f.placed == File::Placed::exchanged) unlinkat(directory_, f.temp.c_str(), 0);
  }
  c.flush_error = flush_directory(directory_);
  c.reported = true;
}

// Commits the set in a child process of a session of its own, which reports what it did through a
// pipe and goes on whatever becomes of this process; in this process where none can be made.
void ResultSet::commit_in_a_session_of_its_own(Commit& c, const std::vector<std::string>& keeping) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return commit(c, keeping);
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return commit(c, keeping);
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    commit(c, keeping);
    write_all(report[1], std::string_view(reinterpret_cast<const char*>(&c), sizeof c));
    _exit(0);
  }
  close(report[1]);
  std::size_t got = 0;
  while (got < sizeof c) {
    const ssize_t n = read(report[0], reinterpret_cast<char*>(&c) + got, sizeof c - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(report[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof c) c.reported = false;
}

void ResultSet::report_failed_commit(const Commit& c, const std::vector<std::string>& keeping) const {
  if (!c.reported)
    fail(kWriteError, files_.front(), "the process that replaced the files was ended before it was done: "
         "each name holds its old file or its new one");
  const File& f = files_[static_cast<std::size_t>(c.failed)];
  struct stat held{}, at{};
  std::string reason = c.error == 0 ? kind_of(c.mode) : std::strerror(c.error);
  if ((c.error == EPERM || c.error == EACCES) && fstat(directory_, &held) == 0 &&
      fstatat(directory_, f.name, &at, AT_SYMLINK_NOFOLLOW) == 0 && sticky_forbids(held, at.st_uid))
    reason += " (another user's name in a directory with the sticky bit)";
  reason += c.restored ? "; no result file was replaced" : "; the result files before it were replaced";
  const std::string directory = f.path.substr(0, f.path.rfind('/'));
  if (c.kept >= 0)
    reason += std::string("; the run's results are ") + (c.keep_error != 0 ? "partly " : "") + "kept in " +
              escaped(directory + "/" + keeping[static_cast<std::size_t>(c.kept)]);
  else
    reason += std::string("; the run's results could not be kept (") + std::strerror(c.keep_error) + ")";
  fail(kWriteError, f, reason.c_str());
}

}  // namespace rsmc
