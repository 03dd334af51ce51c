#include "results/checkpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <vector>

#include "base/build.h"
#include "base/diagnostics.h"
#include "base/file_rights.h"
#include "base/write_all.h"
#include "results/run_record.h"
#include "run/segments.h"

namespace rsmc {
namespace {

constexpr const char* kMagic = "# rsmc checkpoint: the sums of a run's first segments, to resume it from\n";

// FNV-1a: enough to find a file cut short or changed by accident.
std::uint64_t digest(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037u;
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211u;
  return h;
}

void put_u64(std::string& out, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((x >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(std::string_view in) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return x;
}

// What ties a checkpoint to the run: the program, its version and build, the options and the model.
// Another build may simulate other numbers with the same options, so its sums are not this one's.
std::string identity(const RunConfig& config) {
  return std::string(kMagic) + "version = \"" RSMC_VERSION "\"\n" + "build = \"" + std::string(build_id()) + "\"\n" +
         run_toml(config);
}

// The build that LINE of a checkpoint names, as a message shows it.
std::string build_named(const std::string& line) {
  constexpr std::string_view key = "build = \"";
  if (!line.starts_with(key)) return "of a build that names none";
  const std::string_view value = std::string_view(line).substr(key.size());
  return "build " + escaped(value.ends_with('"') ? value.substr(0, value.size() - 1) : value);
}

[[noreturn]] void refuse(const RunConfig& config, const std::string& why) {
  refuse_run("--checkpoint " + escaped(config.checkpoint) + ": " + why);
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The checkpoint of this process, once check_checkpoint has found it and holds it.
struct Held {
  std::string target;      // the file written, its name's symbolic links followed
  std::string lock;        // the lock file beside it, while this process holds its lock
  mode_t new_file_mode = 0644;
};

Held& held() {
  static Held h;
  return h;
}

// The lock file goes with the lock: removed while still held, as the process ends, so that the
// next run finds no file of this one's but its checkpoint.
void remove_lock_file() {
  if (!held().lock.empty()) unlink(held().lock.c_str());
}

// The name of the temporary file beside the checkpoint PATH, without the process number.
std::string temporary_prefix(const std::string& path) {
  std::string prefix = directory_of(path);
  prefix.append("/.").append(base_name(path)).append(".tmp-");
  return prefix;
}

// The name of CONFIG.checkpoint with its symbolic links followed, the last one possibly dangling:
// the file that is read and replaced, so that a link keeps pointing to the checkpoint.
std::string resolved(const RunConfig& config) {
  std::string path = config.checkpoint;
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size) + 1);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) refuse(config, std::strerror(errno));
    // A link changed to a longer one since lstat is read again.
    if (static_cast<std::size_t>(n) == buf.size()) {
      --links;
      continue;
    }
    const std::string to(buf.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = to.starts_with('/') || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  refuse(config, std::strerror(ELOOP));
}

// One run at a time keeps a checkpoint: an advisory lock on PATH.lock, beside the checkpoint,
// from the start to the end of the process, which the kernel releases however it ends. A second
// run is refused with the status of a busy output directory. The lock file is removed, still
// locked, at the end; so a run that locks a file must make sure it locked the one at the name
// still, and not one removed meanwhile. A file system without locks is used without.
void lock(const RunConfig& config, const std::string& path) {
  const std::string name = path + ".lock";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) refuse(config, escaped(name) + ": " + std::strerror(errno));
    struct stat locked;
    if (fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) refuse(config, escaped(name) + ": not a regular file");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        close(fd);
        return;
      }
      std::fprintf(stderr, "rsmc: --checkpoint %s: another run is keeping this checkpoint; nothing was done\n",
                   escaped(config.checkpoint).c_str());
      std::exit(kDirectoryBusy);
    }
    struct stat now;
    if (lstat(name.c_str(), &now) == 0 && now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) {
      held().lock = name;
      std::atexit(remove_lock_file);
      return;  // the descriptor stays open, and the lock held, until the process ends
    }
    close(fd);
  }
  refuse(config, escaped(name) + ": could not be locked");
}

// Under the lock no other run writes this checkpoint, so every temporary file of its name
// (".ck.tmp-PID") was left by a run killed while it wrote one. A directory that may not be read
// keeps them.
void remove_leftover_temporaries(const std::string& path) {
  const std::string dir = directory_of(path);
  const std::string temporary = temporary_prefix(path);
  const std::string_view prefix = std::string_view(temporary).substr(dir.size() + 1);
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos)
      leftovers.push_back(dir + "/" + entry->d_name);
  }
  closedir(entries);
  for (const std::string& name : leftovers) {
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(name.c_str());
  }
}

// The next line of IN that is not blank, without its comment; false at the end.
bool next_line(std::istringstream& in, std::string& line) {
  while (std::getline(in, line)) {
    if (const std::size_t comment = line.find("  #"); comment != std::string::npos) line.resize(comment);
    if (!line.empty()) return true;
  }
  line = "(nothing)";
  return false;
}

// Names the first line at which TEXT and EXPECTED part: the program, the version, the build, the
// options or the model.
[[noreturn]] void refuse_other(const RunConfig& config, std::string_view text, const std::string& expected) {
  std::istringstream a{std::string(text)}, b{expected};
  std::string line, wanted;
  bool in_model = false;
  for (int n = 1;; ++n) {
    const bool more_a = next_line(a, line);
    const bool more_b = next_line(b, wanted);
    if (!more_a && !more_b) refuse(config, "corrupt");
    if (more_b && wanted.starts_with("[model]")) in_model = true;
    if (line == wanted) continue;
    if (n == 1) refuse(config, "not a checkpoint of rsmc");
    if (n == 2) refuse(config, "written by rsmc with " + escaped(line) + ", this is rsmc " RSMC_VERSION);
    // Checkpoints of the builds before builds were named have their options here.
    if (n == 3)
      refuse(config, "written by rsmc " + build_named(line) + ", this is rsmc build " + std::string(build_id()));
    refuse(config, std::string(in_model ? "written for another model" : "written by other options") + ": " +
                       escaped(line) + " where this run has " + wanted);
  }
}

}  // namespace

void check_checkpoint(const RunConfig& config) {
  const std::string path = resolved(config);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) refuse(config, "not a regular file");
    if (access(path.c_str(), R_OK) != 0) refuse(config, std::strerror(errno));
  } else if (errno != ENOENT) {
    refuse(config, std::strerror(errno));
  }
  const std::string dir = directory_of(path);
  if (access(dir.c_str(), W_OK | X_OK) != 0) refuse(config, escaped(dir) + ": " + std::strerror(errno));
  held().target = path;
}

void hold_checkpoint(const RunConfig& config) {
  const std::string& path = held().target;
  lock(config, path);
  remove_leftover_temporaries(path);
  const mode_t mask = umask(0);
  umask(mask);
  held().new_file_mode = 0666 & ~mask;
}

std::int64_t resume_from_checkpoint(const RunConfig& config, RunState& S) {
  std::ifstream in(held().target, std::ios::binary);
  if (!in) return 0;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) refuse(config, "could not be read");
  const std::string expected = identity(config);
  const std::string_view file(bytes);
  // The text first, so that a file of another kind or another run is named as such.
  const std::size_t text_end = file.find("\nadded = ");
  if (!file.starts_with(kMagic)) refuse(config, "not a checkpoint of rsmc");
  if (text_end == std::string_view::npos) refuse(config, "corrupt or cut short");
  if (file.substr(0, text_end + 1) != expected) refuse_other(config, file.substr(0, text_end + 1), expected);
  if (file.size() < 8 || digest(file.substr(0, file.size() - 8)) != get_u64(file.substr(file.size() - 8)))
    refuse(config, "corrupt or cut short");

  std::string_view rest = file.substr(text_end + 1, file.size() - 8 - (text_end + 1));
  const std::size_t line_end = rest.find('\n');
  char* end = nullptr;
  const std::string count(rest.substr(8, line_end == std::string_view::npos ? 0 : line_end - 8));
  const long long added = std::strtoll(count.c_str(), &end, 10);
  if (line_end == std::string_view::npos || count.empty() || *end != '\0' || added < 1 ||
      added > segment_count(S) || !rest.substr(line_end + 1).starts_with("sums\n"))
    refuse(config, "corrupt");
  rest.remove_prefix(line_end + 1 + 5);
  for (const std::span<double> sums : S.sums.arrays()) {
    if (rest.size() < 8 || get_u64(rest) != sums.size() || rest.size() - 8 < sums.size_bytes()) refuse(config, "corrupt");
    // An array of the other kind of run is empty, without storage to copy into.
    if (!sums.empty()) std::memcpy(sums.data(), rest.data() + 8, sums.size_bytes());
    rest.remove_prefix(8 + sums.size_bytes());
  }
  if (!rest.empty()) refuse(config, "corrupt");
  return added;
}

bool write_checkpoint(const RunConfig& config, const RunState& S, std::int64_t added) {
  std::string bytes = identity(config) + "added = " + std::to_string(added) + "\nsums\n";
  for (const std::span<const double> sums : S.sums.arrays()) {
    put_u64(bytes, sums.size());
    bytes.append(reinterpret_cast<const char*>(sums.data()), sums.size_bytes());
  }
  put_u64(bytes, digest(bytes));

  const std::string& path = held().target;
  const std::string dir = directory_of(path);
  const std::string temp = temporary_prefix(path) + std::to_string(getpid());
  // Never a file that was there: a name planted as a link to another file would be written through.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The checkpoint it replaces keeps its owner, where the process may, and its mode.
  struct stat old;
  const bool replaces = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  errno = replaces ? keep_owner_and_mode(fd, old) : fchmod(fd, held().new_file_mode) == 0 ? 0 : errno;
  bool ok = errno == 0 && write_all(fd, bytes) && fsync(fd) == 0;
  const int reason = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) {
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      fsync(d);
      close(d);
    }
    return true;
  }
  const int why = ok ? errno : reason;
  unlink(temp.c_str());
  errno = why;
  return false;
}

std::function<void(const RunState&, std::int64_t)> checkpoint_keeper(const RunConfig& config) {
  using Clock = std::chrono::steady_clock;
  return [&config, last = Clock::now(), warned = false](const RunState& S, std::int64_t added) mutable {
    const auto now = Clock::now();
    if (added < segment_count(S) && now - last < std::chrono::duration<double>(config.checkpoint_every)) return;
    last = now;
    if (!write_checkpoint(config, S, added) && !warned) {
      std::fprintf(stderr, "rsmc: --checkpoint %s: %s; the run goes on without it\n", escaped(config.checkpoint).c_str(),
                   std::strerror(errno));
      warned = true;
    }
  };
}

}  // namespace rsmc
