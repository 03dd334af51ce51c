#include "output/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "output/diagnostics.h"
#include "output/e14.h"

namespace rsmc {
namespace {

struct ResultFile {
  const char* name;
  // Header text in the Windows-1251 code page, written as these bytes.
  std::string_view header;
  std::string path{};
  int fd = -1;
  bool read_only = false;  // exists, but could be opened for reading only
  bool written = false;
  std::string pending{};  // records after the first, not yet handed to the operating system
};

ResultFile files[6] = {
    // "ВРЕМЯ и ОЦЕНКИ М.О. и ДИСПЕРСИЙ 1-й компоненты:"
    {"1emd.dat",
     "\xC2\xD0\xC5\xCC\xDF \xE8 \xCE\xD6\xC5\xCD\xCA\xC8 \xCC.\xCE. \xE8 \xC4\xC8\xD1\xCF\xC5\xD0"
     "\xD1\xC8\xC9 1-\xE9 \xEA\xEE\xEC\xEF\xEE\xED\xE5\xED\xF2\xFB:"},
    // "ВРЕМЯ и ОЦЕНКИ М.О. и ДИСПЕРСИЙ 2-й компоненты:"
    {"2emd.dat",
     "\xC2\xD0\xC5\xCC\xDF \xE8 \xCE\xD6\xC5\xCD\xCA\xC8 \xCC.\xCE. \xE8 \xC4\xC8\xD1\xCF\xC5\xD0"
     "\xD1\xC8\xC9 2-\xE9 \xEA\xEE\xEC\xEF\xEE\xED\xE5\xED\xF2\xFB:"},
    // "ВРЕМЯ и СТРУКТУРНЫЕ ВЕРОЯТНОСТИ:"
    {"3epl.dat",
     "\xC2\xD0\xC5\xCC\xDF \xE8 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xCD\xDB\xC5 \xC2\xC5\xD0\xCE\xDF"
     "\xD2\xCD\xCE\xD1\xD2\xC8:"},
    // "ГИСТОГРАММА ПЛОТНОСТИ Y1 В 1-Й СТРУКТУРЕ:"
    {"4ep1.dat",
     "\xC3\xC8\xD1\xD2\xCE\xC3\xD0\xC0\xCC\xCC\xC0 \xCF\xCB\xCE\xD2\xCD\xCE\xD1\xD2\xC8 Y1 \xC2 1-"
     "\xC9 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xC5:"},
    // "ГИСТОГРАММА ПЛОТНОСТИ Y1 ВО 2-Й СТРУКТУРЕ:"
    {"5ep2.dat",
     "\xC3\xC8\xD1\xD2\xCE\xC3\xD0\xC0\xCC\xCC\xC0 \xCF\xCB\xCE\xD2\xCD\xCE\xD1\xD2\xC8 Y1 \xC2\xCE"
     " 2-\xC9 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xC5:"},
    // "ГИСТОГРАММА ПЛОТНОСТИ Y1"
    {"6eplk.dat", "\xC3\xC8\xD1\xD2\xCE\xC3\xD0\xC0\xCC\xCC\xC0 \xCF\xCB\xCE\xD2\xCD\xCE\xD1\xD2\xC8 Y1"},
};

constexpr std::size_t kBlock = 8192;

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_out(ResultFile& f) {
  const bool ok = write_fully(f.fd, f.pending);
  f.pending.clear();
  return ok;
}

std::string current_directory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

}  // namespace

void open_result_files() {
  const std::string dir = current_directory();
  for (int unit = 1; unit <= 6; ++unit) {
    ResultFile& f = files[unit - 1];
    f.path = dir + "/" + f.name;
    f.read_only = false;
    f.written = false;
    f.pending.clear();
    f.pending.reserve(kBlock);
    // No O_TRUNC: the old contents stay until the first record is written.
    f.fd = open(f.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (f.fd >= 0) continue;
    const int reason = errno;
    if (reason == EACCES || reason == EPERM || reason == EROFS) {
      f.fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (f.fd >= 0) {
        f.read_only = true;
        continue;
      }
      if (reason != EROFS) file_fail(kPermissionDenied, unit, f.path.c_str());
    }
    file_fail(kOpenFailure, unit, f.path.c_str());
  }
}

void write_record(int UNIT, std::string_view record) {
  ResultFile& f = files[UNIT - 1];
  if (f.read_only) file_fail(kWriteReadOnly, UNIT, f.path.c_str());
  if (!f.written) {
    // The first record replaces the old contents: write it at the start, then cut the file off
    // after it (only a regular file has a length to cut).
    f.written = true;
    struct stat st;
    if (!write_fully(f.fd, record) ||
        (fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) &&
         ftruncate(f.fd, static_cast<off_t>(record.size())) != 0))
      file_fail(kWriteError, UNIT, f.path.c_str());
    return;
  }
  f.pending += record;
  if (f.pending.size() >= kBlock && !write_out(f)) file_fail(kWriteError, UNIT, f.path.c_str());
}

void write_result_files(const RunState& S) {
  std::vector<double> values;
  for (int unit = 4; unit <= 6; ++unit) write_record(unit, header_record(files[unit - 1].header));
  const int slot[3] = {1, 2, S.LK1};  // files 4, 5, 6
  for (int l = 1; l <= S.NSE; ++l) {
    for (int unit = 4; unit <= 6; ++unit) {
      // Both records of a cell carry its densities: the first after its left edge, the second
      // after its right edge.
      for (int edge = l; edge <= l + 1; ++edge) {
        values.assign(1, S.SE1(1, edge));
        for (int j = 1; j <= S.ITP; ++j) values.push_back(S.P(1, slot[unit - 4], j, l));
        write_record(unit, data_records(values));
      }
    }
  }
  for (int unit = 1; unit <= 3; ++unit) write_record(unit, header_record(files[unit - 1].header));
  for (int m = 1; m <= S.NTIME1; ++m) {
    if ((m - 1) % 10 != 0) continue;
    const double t = static_cast<double>(m - 1) * S.H0;
    for (int k = 1; k <= 2; ++k) {
      values = {t,
                S.YM(k, 1, m), S.YM(k, 2, m), S.YM(k, S.LK1, m),
                S.YD(k, 1, m), S.YD(k, 2, m), S.YD(k, S.LK1, m)};
      write_record(k, data_records(values));
    }
    values = {t, S.PL(1, m), S.PL(2, m), S.PL(S.LK, m)};
    write_record(3, data_records(values));
  }
}

void close_result_files() {
  for (int unit = 1; unit <= 6; ++unit) {
    ResultFile& f = files[unit - 1];
    if (f.fd < 0) continue;
    if (!write_out(f)) file_fail(kWriteError, unit, f.path.c_str());
    const int fd = f.fd;
    f.fd = -1;
    if (close(fd) != 0) file_fail(kCloseError, unit, f.path.c_str());
  }
}

void release_result_files() {
  for (ResultFile& f : files) {
    if (f.fd < 0) continue;
    write_out(f);
    close(f.fd);
    f.fd = -1;
  }
}

}  // namespace rsmc
