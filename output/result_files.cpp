#include "output/result_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/write_all.h"

namespace rsmc {
namespace {

struct ResultFile {
  const char* name;
  std::string path{};       // full path, for messages only
  int fd = -1;
  bool read_only = false;  // exists, but could be opened for reading only
};

ResultFile files[6] = {{"1emd.dat"}, {"2emd.dat"}, {"3epl.dat"}, {"4ep1.dat"}, {"5ep2.dat"}, {"6eplk.dat"}};

// Files in the order in which they are written.
constexpr int kWritingOrder[6] = {4, 5, 6, 1, 2, 3};

// Standard input, output and error open before any result file, so that none of these takes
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

std::string current_directory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether SIZE bytes fit in a regular file: within the file-size limit, and reserved on the file
// system without changing the file's length or contents. A file system that cannot reserve
// space says so, and is trusted to take the bytes.
bool room_for(int fd, std::size_t size) {
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
    return false;
  int reason;
  do reason = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
  while (reason == EINTR);
  return reason == 0 || reason == EOPNOTSUPP || reason == ENOSYS || reason == EINVAL;
}

}  // namespace

void open_result_files() {
  open_standard_streams();
  const std::string dir = current_directory();
  for (int unit = 1; unit <= 6; ++unit) {
    ResultFile& f = files[unit - 1];
    f.path = dir + "/" + f.name;
    f.read_only = false;
    // No O_TRUNC: the old contents stay until the file is written. O_NONBLOCK: a FIFO without a
    // reader fails at once instead of holding the run; writes block as usual once it is open.
    constexpr int kHow = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    f.fd = open(f.name, O_WRONLY | O_CREAT | kHow, 0666);
    if (f.fd < 0) {
      const int reason = errno;
      if (reason == EACCES || reason == EPERM || reason == EROFS) {
        f.fd = open(f.name, O_RDONLY | kHow);
        f.read_only = f.fd >= 0;
        if (!f.read_only && reason != EROFS) file_fail(kPermissionDenied, unit, f.path.c_str());
      }
      if (f.fd < 0) file_fail(kOpenFailure, unit, f.path.c_str());
    }
    fcntl(f.fd, F_SETFL, fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Known now, so the run need not simulate for nothing.
  for (int unit : kWritingOrder)
    if (files[unit - 1].read_only) file_fail(kWriteReadOnly, unit, files[unit - 1].path.c_str());
}

void write_result_files(const ResultContents& contents) {
  for (int unit : kWritingOrder) {
    const ResultFile& f = files[unit - 1];
    if (is_regular(f.fd) && !room_for(f.fd, contents[unit - 1].size()))
      file_fail(kWriteError, unit, f.path.c_str());
  }

  // An interrupt from here on takes effect once every file is complete.
  sigset_t held, previous;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &previous);

  for (int unit : kWritingOrder) {
    const ResultFile& f = files[unit - 1];
    const std::string& bytes = contents[unit - 1];
    // Written over the old contents from the start, then cut off after the new bytes (only a
    // regular file has a length to cut).
    if (!write_all(f.fd, bytes) ||
        (is_regular(f.fd) && ftruncate(f.fd, static_cast<off_t>(bytes.size())) != 0))
      file_fail(kWriteError, unit, f.path.c_str());
  }
  for (int unit = 1; unit <= 6; ++unit) {
    ResultFile& f = files[unit - 1];
    const int fd = f.fd;
    f.fd = -1;
    if (close(fd) != 0) file_fail(kCloseError, unit, f.path.c_str());
  }

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace rsmc
