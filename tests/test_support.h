#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/digest.h"
#include "random/rnd128.h"
#include "run/run_state.h"
#include "run/start_up.h"

namespace rsmc::test {

// A generator state of ten digits, as the run state holds it.
struct Gen {
  int N[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  double next() { return RND128(N[0], N[1], N[2], N[3], N[4], N[5], N[6], N[7], N[8], N[9]); }
  bool operator==(const Gen&) const = default;
};

inline u128 value_of(const Gen& g) {
  u128 x = 0;
  for (int k = 9; k >= 0; --k) x = (x << 13) | static_cast<u128>(g.N[k]);
  return x;
}

inline Gen gen_of(u128 x) {
  Gen g;
  for (int k = 0; k < 10; ++k) g.N[k] = static_cast<int>((x >> (13 * k)) & 0x1FFF);
  return g;
}

// The state from which N draws lead to X: X times the inverse of the multiplier N times. The
// inverse comes from Newton's iteration, each step doubling the correct low bits.
inline Gen before(u128 x, int n) {
  const u128 a = value_of(Gen{{1941, 1821, 3812, 1310, 68, 2906, 2335, 2609, 6859, 1999}});
  u128 inv = a;  // right in its low 3 bits, since a·a = 1 mod 8 for odd a
  for (int i = 0; i < 7; ++i) inv *= 2 - a * inv;
  for (int i = 0; i < n; ++i) x *= inv;
  return gen_of(x);
}

// The number of uniforms that lead from BEFORE to AFTER, or -1 if more than LIMIT.
inline int draws_between(Gen before, const Gen& after, int limit = 100000) {
  for (int n = 0; n <= limit; ++n) {
    if (before == after) return n;
    before.next();
  }
  return -1;
}

// Replaces the constant switching rates of S: V(i,j) for each (i, j, V(i,j)) of RATES, 0 for every
// other pair, and the totals on the diagonal as start-up makes them.
inline void set_rates(RunState& S, const std::vector<std::array<double, 3>>& rates) {
  std::fill(std::begin(S.V.data), std::end(S.V.data), 0.0);
  for (const auto& [i, j, v] : rates) S.V(static_cast<int>(i), static_cast<int>(j)) = v;
  total_rates(S);
}

#ifdef RSMC_EXE
// The short run the tests use: the system's run cut to 20000 trajectories, 2 progress lines. Like
// every run with options it writes its record, run.toml, beside the six files, last.
inline const std::string kShortRun = std::string(RSMC_EXE) + " --trajectories 20000";

#endif

// The six result files, file 1 first.
inline const char* const kResultNames[6] = {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"};

// A fresh directory, removed with its contents at the end of its scope. Open to every user, so
// that an unprivileged run can enter it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rsmc-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    chmod(path_.c_str(), 0777);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

struct RunResult {
  int status = -1;  // exit status; 128 + the signal's number for a process that a signal ended
  std::string out;
  std::string err;
};

// Runs the shell command COMMAND in DIR, standard output and error captured in files.
// RECORD, a run's record that a test changed to stand for another run's, with its own digest (its
// table [record]) made again, as that run would have written it.
inline std::string resealed(const std::string& record) {
  const std::size_t end = record.rfind("\n\n[record]\n");
  const std::string body = end == std::string::npos ? record : record.substr(0, end + 1);
  return body + "\n[record]\ndigest = \"" + sha256_hex(body) + "\"\n";
}

inline RunResult run_in(const std::filesystem::path& dir, const std::string& command) {
  const std::string out = (dir / ".stdout").string();
  const std::string err = (dir / ".stderr").string();
  const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(line.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// The cores the test process may run on, in increasing order: its affinity mask, which whoever
// runs the suite (taskset, a container's CPU set) may have narrowed to any cores at all. A run
// pinned to cores outside it would leave the set the suite was given, or fail where a CPU set
// forbids them. Empty if the mask cannot be read.
inline std::vector<int> allowed_cores() {
  for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const bool read = sched_getaffinity(0, bytes, set) == 0;
    std::vector<int> cores;
    for (int core = 0; read && core < size; ++core)
      if (CPU_ISSET_S(core, bytes, set)) cores.push_back(core);
    CPU_FREE(set);
    if (read || errno != EINVAL) return cores;  // EINVAL: the kernel's mask is larger than SIZE
  }
  return {};
}

// CORES as taskset's list: "3,7,9".
inline std::string core_list(const std::vector<int>& cores) {
  std::string list;
  for (const int core : cores) {
    if (!list.empty()) list += ',';
    list += std::to_string(core);
  }
  return list;
}

// The first N allowed cores as taskset's list ("3,7,9"), or nothing if fewer are allowed.
inline std::optional<std::string> allowed_cores(int n) {
  const std::vector<int> cores = allowed_cores();
  if (n < 1 || cores.size() < static_cast<std::size_t>(n)) return std::nullopt;
  return core_list({cores.begin(), cores.begin() + n});
}

// The start of a shell command that runs the rest on the first N allowed cores, "taskset -c LIST ",
// or nothing if fewer are allowed.
inline std::optional<std::string> pinned(int n) {
  const std::optional<std::string> list = allowed_cores(n);
  if (!list) return std::nullopt;
  return "taskset -c " + *list + " ";
}

// The same on one core, which every process has: its run has a single thread.
inline std::string on_one_core() { return pinned(1).value(); }

// Why a case that needs N cores does not run here.
inline std::string fewer_cores_than(int n) {
  const std::vector<int> cores = allowed_cores();
  return "needs " + std::to_string(n) + " cores, and the affinity mask allows only " + std::to_string(cores.size()) +
         " (" + core_list(cores) + ")";
}

// BYTES on one line: printable ASCII as it is, a backslash and a quote escaped, every other byte
// as \r, \n, \t or \xHH.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Whether A and B hold the same bytes, for EXPECT_SAME_BYTES. Files and outputs of runs may be
// megabytes long: a difference is told by both sizes and SHA-256 digests and the first line where
// they differ, as each has it, cut to a window around the first differing byte.
inline testing::AssertionResult same_bytes(const char* a_expr, const char* b_expr, std::string_view a,
                                           std::string_view b) {
  if (a == b) return testing::AssertionSuccess();
  std::size_t at = 0;  // the first differing byte; the end of the shorter, if it is the other's start
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::string_view before = a.substr(0, at);  // the same in both
  const std::size_t line_start = before.rfind('\n') + 1;  // 0 if none: npos + 1
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t from = std::max(line_start, at >= 40 ? at - 40 : 0);
  const auto show = [&](std::string_view bytes) -> std::string {
    if (at == bytes.size() && at == line_start) return "(no such line: the bytes end before it)";
    const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
    const std::size_t to = std::min(end, from + 100);
    return (from > line_start ? "...\"" : "\"") + escaped(bytes.substr(from, to - from)) + "\"" +
           (to < end ? "..." : "") + (end == bytes.size() ? " (the end of the bytes)" : "");
  };
  return testing::AssertionFailure() << "the bytes differ: a = " << a_expr << ", b = " << b_expr << "\n"
                                     << "  a: " << a.size() << " bytes, sha256 " << sha256_hex(a) << "\n"
                                     << "  b: " << b.size() << " bytes, sha256 " << sha256_hex(b) << "\n"
                                     << "  first difference at offset " << at << " (line " << line << ", column "
                                     << at - line_start + 1 << "):\n"
                                     << "  a: " << show(a) << "\n"
                                     << "  b: " << show(b);
}

#ifdef RSMC_EXE
// A short run of the model file TEXT is refused before anything is done: status 2, the one line
// "rsmc: m.toml:" + ERR on standard error, nothing on standard output, no file but the model's.
inline void expect_model_refused(const std::string& text, const std::string& err) {
  SCOPED_TRACE(text);
  TempDir run;
  write_file(run / "m.toml", text);
  const RunResult r = run_in(run.path(), kShortRun + " --model m.toml");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rsmc: m.toml:" + err + "\n");
  EXPECT_EQ(r.out, "");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(run.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"m.toml"});
}
#endif

}  // namespace rsmc::test

// The bytes of A and B are the same; on a difference, a short report (same_bytes) in place of both.
#define EXPECT_SAME_BYTES(a, b) EXPECT_PRED_FORMAT2(::rsmc::test::same_bytes, a, b)
#define ASSERT_SAME_BYTES(a, b) ASSERT_PRED_FORMAT2(::rsmc::test::same_bytes, a, b)
