// The real executable, run in a fresh directory: exit status, standard output and the bytes of
// the six result files, and what faults of its surroundings leave of them.

#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/build.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

const std::uintmax_t kSizes[6] = {1150, 1150, 673, 20044, 20045, 20027};

std::string progress_lines(int count, std::int64_t period = 10000) {
  std::string out;
  char line[32];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, "%12lld\r\n", static_cast<long long>(period * i));
    out += line;
  }
  return out;
}

// FNV-1a, to pin the bytes of a whole file in one number.
std::uint64_t digest(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037u;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211u;
  return h;
}

void expect_complete_files(const TempDir& dir) {
  for (int unit = 0; unit < 6; ++unit) EXPECT_EQ(fs::file_size(dir / kResultNames[unit]), kSizes[unit]) << kResultNames[unit];
  for (int unit = 0; unit < 3; ++unit) {
    const std::string bytes = read_file(dir / kResultNames[unit]);
    const std::size_t first = bytes.find("\r\n") + 2;
    const std::size_t last = bytes.rfind("\r\n", bytes.size() - 3) + 2;
    EXPECT_EQ(bytes.substr(first, 14), "  0.000000E+00") << kResultNames[unit];
    EXPECT_EQ(bytes.substr(last, 14), "  0.100000E+01") << kResultNames[unit];
  }
}

TEST(Program, FullRun) {
  TempDir dir;
  write_file(dir / "4ep1.dat", std::string(30000, '#'));  // longer than the new contents
  const RunResult r = run_in(dir.path(), RSMC_EXE);
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_BYTES(r.out, progress_lines(100));
  EXPECT_EQ(r.out.size(), 1400u);
  EXPECT_EQ(r.err, "");
  expect_complete_files(dir);

  // The bytes of the reference run: headers, record layout and every digit. Any change of a
  // routine, a grouping or the order of draws shows here.
  const std::string probabilities = read_file(dir / "3epl.dat");
  EXPECT_EQ(probabilities.substr(0, 35),
            " \xC2\xD0\xC5\xCC\xDF \xE8 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xCD\xDB\xC5 \xC2\xC5\xD0\xCE"
            "\xDF\xD2\xCD\xCE\xD1\xD2\xC8:\r\n");
  const std::uint64_t expected[6] = {5412070111096554485u,  14916401169911332468u,
                                     1360482985916365343u,  18177800907008206903u,
                                     6428921455612601118u,  5611159576994942020u};
  for (int unit = 0; unit < 6; ++unit)
    EXPECT_EQ(digest(read_file(dir / kResultNames[unit])), expected[unit]) << kResultNames[unit];
  // The system's own run writes the six files alone, no record.
  EXPECT_FALSE(fs::exists(dir / "run.toml"));
}

// A way of carrying out a run, and its command.
struct RunCase {
  std::string name;
  std::string command;
};

// RUN on emulated processors without AVX-512 and without AVX2, where the routines built for these
// give way to the others; none under the address sanitizer, whose shadow memory the emulator
// cannot give.
std::vector<RunCase> on_other_processors([[maybe_unused]] const std::string& run) {
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
  return {{"on a processor with AVX2, without AVX-512", "qemu-x86_64 -cpu max " + run},
          {"on a processor without AVX2", "qemu-x86_64 -cpu Nehalem " + run}};
#else
  return {};
#endif
}

// Each case writes the files NAMES of REFERENCE's run byte for byte, and its standard output OUT.
void expect_the_same_run(const std::vector<RunCase>& cases, const fs::path& reference, const std::string& out,
                         std::span<const char* const> names) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult run = run_in(dir.path(), c.command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_SAME_BYTES(run.out, out);
    for (const char* name : names) EXPECT_SAME_BYTES(read_file(dir / name), read_file(reference / name)) << name;
  }
}

// The same bytes however the run is carried out: again, on one core, and on other processors.
TEST(Program, ShortRunsAreIdentical) {
  TempDir reference;
  const RunResult r = run_in(reference.path(), kShortRun);
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_BYTES(r.out, progress_lines(2));
  expect_complete_files(reference);
  // A small stack limit (it is the threads' stacks too) holds no state that a run needs whole.
  std::vector<RunCase> cases = {{"again", kShortRun},
                                {"on one core", on_one_core() + kShortRun},
                                {"under a stack limit of 256 KiB", "ulimit -s 256; " + kShortRun}};
  for (RunCase& c : on_other_processors(kShortRun)) cases.push_back(std::move(c));
  expect_the_same_run(cases, reference.path(), r.out, kResultNames);
}

// The fast engine's bytes depend on the options alone: the same on one, two and three cores, on
// other processors and from either compiler, with the tables, where Y3 and Y4 are simulated too;
// its progress lines are the system's; and its files differ from the system engine's.
TEST(Program, TheFastEngineWritesTheSameBytesOnAnyCoresAndProcessors) {
  const std::string run = kShortRun + " --engine fast --tables --output .";
  const char* const names[] = {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv",
                               "densities.csv", "run.toml"};
  TempDir reference, system;
  const RunResult r = run_in(reference.path(), run);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_BYTES(r.out, progress_lines(2));
  ASSERT_EQ(run_in(system.path(), kShortRun + " --tables --output .").status, 0);
  for (const char* name : kResultNames)
    EXPECT_NE(sha256_hex(read_file(reference / name)), sha256_hex(read_file(system / name))) << name;
  // Its bytes, pinned: the builds by GCC, with the sanitizers and by clang must all give them.
  const std::uint64_t expected[8] = {10283340211666474376u, 7571828535829033673u,  11136750541686357542u,
                                     12460571159679247411u, 6191000652900267090u,  14601918426444426472u,
                                     16459923563562065316u,  16074227373661662799u};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(digest(read_file(reference / names[i])), expected[i]) << names[i];
  // And under a law with two ways out of every structure, where the searches' second uniforms
  // choose the structure entered: the system's law never reads them.
  TempDir busy;
  write_file(busy / "ways.toml",
             "[[law]]\nfrom = 1\nto = 2\nrate = 20.0\namplitude = 20.0\n[[law]]\nfrom = 1\nto = 3\nrate = 20.0\namplitude = 20.0\n"
             "[[law]]\nfrom = 2\nto = 1\nrate = 20.0\namplitude = 20.0\n[[law]]\nfrom = 2\nto = 3\nrate = 20.0\namplitude = 20.0\n"
             "[[law]]\nfrom = 3\nto = 1\nrate = 20.0\namplitude = 20.0\n[[law]]\nfrom = 3\nto = 2\nrate = 20.0\namplitude = 20.0\n");
  const RunResult ways = run_in(busy.path(), kShortRun + " --engine fast --model ways.toml --tables --output .");
  ASSERT_EQ(ways.status, 0) << ways.err;
  EXPECT_EQ(digest(read_file(busy / "moments.csv")), 17403492237988643935u);
  // On the first cores of those the suite may use; a case that needs more than it has is skipped,
  // the others run.
  std::vector<RunCase> cases = {{"on one core", on_one_core() + run}, {"under a stack limit of 256 KiB", "ulimit -s 256; " + run}};
  std::string skipped;
  for (const auto& [cores, name] : {std::pair{2, "on two cores"}, std::pair{3, "on three cores"}}) {
    if (const std::optional<std::string> pin = pinned(cores))
      cases.push_back({name, *pin + run});
    else
      skipped += std::string(skipped.empty() ? "" : "; ") + "the run " + name + " " + fewer_cores_than(cores);
  }
  for (RunCase& c : on_other_processors(run)) cases.push_back(std::move(c));
  expect_the_same_run(cases, reference.path(), r.out, names);
  // The exact scheme's lanes, their split steps taken one lane at a time, likewise.
  const std::string exact = kShortRun + " --engine fast --scheme exact --step 0.1 --output .";
  TempDir exact_reference;
  const RunResult e = run_in(exact_reference.path(), exact);
  ASSERT_EQ(e.status, 0) << e.err;
  std::vector<RunCase> exact_cases;
  for (const RunCase& c : cases) {
    std::string command = c.command;
    command.replace(command.find(run), run.size(), exact);
    exact_cases.push_back({c.name, command});
  }
  expect_the_same_run(exact_cases, exact_reference.path(), e.out, names);
  if (!skipped.empty()) GTEST_SKIP() << skipped << "; every other case ran";
}

// The short run of a copy of the program that an unprivileged user may execute, outside the
// directories whose rights the tests change.
const std::string& short_run_for_anyone() {
  static const TempDir bin;
  static const std::string run = [] {
    const fs::path p = bin / "rsmc";
    fs::copy_file(RSMC_EXE, p);
    chmod(p.c_str(), 0755);
    return p.string() + " --trajectories 20000";
  }();
  return run;
}

// The files of the short run, the record last.
const char* const kShortRunNames[7] = {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "run.toml"};

// The diagnostic's first line, with the system's reason, and the call-stack listing's title row.
std::string message(int number, const char* text, int unit, const fs::path& file, const char* reason = nullptr) {
  return "simlib: severe (" + std::to_string(number) + "): " + text + ", unit " + std::to_string(unit) +
         ", file " + file.string() + (reason ? std::string(": ") + reason : "") + "\n" +
         "Image              PC        Routine            Line        Source             \n";
}

std::string old_bytes(const char* name) { return std::string("old ") + name + "\r\n"; }

// Gives every file of the short run in DIR old contents that any user may change.
void give_old_contents(const fs::path& dir) {
  for (const char* name : kShortRunNames) {
    write_file(dir / name, old_bytes(name));
    chmod((dir / name).c_str(), 0666);
  }
}

// What each file of the short run in DIR holds, file 1 first and the record last: 'o' its old
// bytes, 'n' the bytes of a normal run, '*' no regular file (an object the case put there), '?'
// anything else.
std::string file_states(const fs::path& dir) {
  static const TempDir reference = [] {
    TempDir d;
    run_in(d.path(), kShortRun);
    return d;
  }();
  std::string states;
  for (const char* name : kShortRunNames) {
    const std::string bytes = fs::is_regular_file(dir / name) ? read_file(dir / name) : "";
    states += !fs::is_regular_file(dir / name)          ? '*'
              : bytes == old_bytes(name)                ? 'o'
              : bytes == read_file(reference / name)    ? 'n'
                                                        : '?';
  }
  return states;
}

// A fault of the surroundings, met by the short run in a directory whose six result files hold
// old contents. Every result file must end either exactly as it was or exactly as after a normal
// run, never mixed or cut short, and nothing else may be written.
struct Fault {
  const char* what;
  std::string command;  // EXE stands for the program, DIR for the directory
  int status;
  int unit = 0;                  // the file the diagnostic names, 0 for none
  const char* text = nullptr;    // its message text
  const char* files = "nnnnnnn";  // file_states afterwards
  void (*setup)(const fs::path& dir) = nullptr;
  bool unprivileged = false;
  const char* reason = nullptr;  // the system's reason the diagnostic gives
  // What else must hold afterwards; by default the directory holds no more than the result names.
  void (*check)(const fs::path& dir) = nullptr;
  std::string cannot_run = "";  // why the row cannot run here, if it cannot
  // The unprivileged user's id: a process limit counts every process of the user, so a row that
  // sets one takes an id that no other test runs as at the same time.
  const char* uid = "65534";
};

// strace injects a fault into the system calls, or sends a signal at the Nth call. On one core the
// run has one thread. Only the temporary files of result files 4, 5, 6, 1, 2, 3 and of the record
// are reserved and flushed, in that order; then a child process, whose calls strace counts on their
// own, exchanges them with their names (renameat2) in that order and flushes the directory. Which
// write is a file's is found in a traced run (write_on), since the sanitizers' checks write too.
std::string inject(const std::string& what) { return on_one_core() + "strace -f -qq -o /dev/null -e inject=" + what + " EXE"; }

// RUN, with ACT done beside it once CONDITION holds (looked at every 10 ms, for 10 s at most).
std::string once(const std::string& condition, const std::string& act, const std::string& run) {
  return "{ (for i in $(seq 1000); do " + condition + " && break; sleep 0.01; done; " + act + ") & " + run +
         "; s=$?; wait; exit $s; }";
}

// Whether the file at NAME in DIR holds other than its old bytes.
std::string is_new(const std::string& name) { return "[ \"$(head -c 3 DIR/" + name + ")\" != old ]"; }

// Which call of SYSCALL, counted as strace counts them for inject=...:when=N, is the one on the
// temporary file of result file NAME: found in a run traced beforehand.
// One traced run for each system call, in a directory with old result files.
int call_on_temporary(const std::string& syscall, const std::string& name) {
  static std::map<std::string, std::string> traces;
  if (!traces.contains(syscall)) {
    TempDir dir;
    give_old_contents(dir.path());  // as in the fault rows, whose checks at start open these files
    run_in(dir.path(), "export ASAN_OPTIONS=detect_leaks=0; " + on_one_core() + "strace -f -qq -y -o trace -e trace=" +
                           syscall + " " + kShortRun);
    traces[syscall] = read_file(dir / "trace");
  }
  std::istringstream trace(traces[syscall]);
  int n = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(" " + syscall + "(") == std::string::npos) continue;
    ++n;
    if (line.find("/." + name + ".tmp-") != std::string::npos) return n;
  }
  ADD_FAILURE() << "no " << syscall << " on the temporary file of " << name;
  return 0;
}

// The names left in DIR besides the short run's files: temporary files a killed run left behind.
std::vector<std::string> others_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (std::find(std::begin(kShortRunNames), std::end(kShortRunNames), name) == std::end(kShortRunNames))
      names.push_back(name);
  }
  return names;
}

// The number of the write of the temporary file of NAME, for inject=write:...:when=N.
std::string write_on(const std::string& name) { return std::to_string(call_on_temporary("write", name)); }

void only_temporaries_left(const fs::path& dir) {
  const std::vector<std::string> left = others_in(dir);
  EXPECT_FALSE(left.empty());
  for (const std::string& name : left)
    EXPECT_THAT(name, testing::MatchesRegex("\\.([1-6]e[a-z0-9]+\\.dat|run\\.toml)\\.tmp-[0-9]+"));
}

void remove_results(const fs::path& dir) {
  for (const char* name : kShortRunNames) fs::remove(dir / name);
}

const std::string kOnlyStandardStreams = " 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-";

// The undefined-behaviour sanitizer's checks of a vtable read memory through a pipe of their own.
#ifdef __SANITIZE_ADDRESS__
const char* const kSanitizersNeedAPipe = "the sanitizers' checks need a pipe and descriptors of their own";
#else
const char* const kSanitizersNeedAPipe = "";
#endif

const char* const kCommitEnded =
    "the process that replaced the files was ended before it was done: each name holds its old file or its new one";

std::vector<Fault> faults() {
  std::vector<Fault> v = {
      {"standard output closed", "{ EXE >&-; }", 0},
      {"standard input and output closed", "{ EXE <&- >&-; }", 0},
      {"standard error closed, a directory as file 4", "{ EXE 2>&-; }", 30, 0, nullptr, "ooo*ooo",
       [](const fs::path& d) { fs::remove(d / "4ep1.dat"); fs::create_directory(d / "4ep1.dat"); }},
      {"reader of standard output leaves", "bash -c 'EXE | head -c 1; exit ${PIPESTATUS[0]}'", 0},
      {"SIGTERM during the simulation", inject("write:signal=TERM:when=1"), 128 + SIGTERM, 0, nullptr, "ooooooo"},
      {"SIGTERM at the first result write", inject("write:signal=TERM:when=" + write_on("4ep1.dat")), 128 + SIGTERM},
      {"SIGINT at the fourth", inject("write:signal=INT:when=" + write_on("1emd.dat")), 128 + SIGINT},
      {"SIGHUP at the last", inject("write:signal=HUP:when=" + write_on("run.toml")), 128 + SIGHUP},
      {"SIGQUIT at the second", "ulimit -c 0; " + inject("write:signal=QUIT:when=" + write_on("5ep2.dat")),
       128 + SIGQUIT},
      {"SIGUSR1 at the third", inject("write:signal=USR1:when=" + write_on("6eplk.dat")), 128 + SIGUSR1},
      {"SIGALRM at a flush", inject("fsync:signal=ALRM:when=2"), 128 + SIGALRM},
      {"SIGKILL at the third write", inject("write:signal=KILL:when=" + write_on("6eplk.dat")), 128 + SIGKILL, 0,
       nullptr, "ooooooo",
       nullptr, false, nullptr, only_temporaries_left},
      {"SIGKILL at the last flush of a file", inject("fsync:signal=KILL:when=7"), 128 + SIGKILL, 0, nullptr,
       "ooooooo", nullptr, false, nullptr, only_temporaries_left},
      // The commit, in a process of its own, holds back every signal but SIGKILL; killed, it is
      // named, and what it had exchanged stays.
      {"SIGXCPU to the committing process at its third exchange", "ulimit -c 0; " + inject("renameat2:signal=XCPU:when=3"), 0},
      {"SIGKILL to the committing process at its third exchange", inject("renameat2:signal=KILL:when=3"), 38, 4,
       "error during write", "ooonnoo", nullptr, false, kCommitEnded, only_temporaries_left},
      {"SIGKILL to the committing process at the flush of the directory",
       on_one_core() + "strace -f -qq -o /dev/null -P DIR -e inject=fsync:signal=KILL:when=1 EXE", 38, 4,
       "error during write", "nnnnnnn", nullptr, false, kCommitEnded},
      // A name changed between the commit's look at it and its exchange: the exchange of file 1,
      // the fourth, waits 2 s once file 6 is in place.
      {"a name removed between its look and its exchange",
       once(is_new("6eplk.dat"), "rm DIR/1emd.dat", inject("renameat2:delay_enter=2000000:when=4")), 0},
      {"a name made between its look and its rename to a new name",
       once("[ -e DIR/6eplk.dat ]", "echo made >DIR/1emd.dat", inject("renameat2:delay_enter=2000000:when=4")), 0, 0,
       nullptr, "nnnnnnn", remove_results},
      {"no pipe to hear the committing process through", inject("pipe2:error=EMFILE"), 0, 0, nullptr, "nnnnnnn",
       nullptr, false, nullptr, nullptr, kSanitizersNeedAPipe},
      {"a file system that cannot exchange two names", inject("renameat2:error=EINVAL"), 0},
      {"SIGINT during the simulation in an empty directory", inject("write:signal=INT:when=1"), 128 + SIGINT, 0,
       nullptr, "*******", remove_results},
      {"file-size limit below the output", "ulimit -f 18; EXE", 38, 4, "error during write", "ooooooo", nullptr,
       false, "File too large"},
      {"no space to reserve for file 6", inject("fallocate:error=ENOSPC:when=3"), 38, 6, "error during write",
       "ooooooo", nullptr, false, "No space left on device"},
      {"write error in file 5", inject("write:error=EIO:when=" + write_on("5ep2.dat")),
       38, 5, "error during write", "ooooooo", nullptr, false, "Input/output error"},
      {"close error in file 3", inject("close:error=EIO:when=" + std::to_string(call_on_temporary("close", "3epl.dat"))),
       28, 3, "CLOSE error", "ooooooo", nullptr, false, "Input/output error"},
      // The end needs descriptors beside those the run holds: found at the start. The limit counts
      // from 0, so none but the standard streams is passed on.
      {"a limit of open files that leaves the end none", "{ { ulimit -n 5; EXE; }" + kOnlyStandardStreams + "; }", 30, 1, "open failure", "ooooooo", nullptr,
       false, "Too many open files (the end of the run could not open its files: ulimit -n)"},
      {"the lowest limit of open files a run needs", "{ { ulimit -n 7; EXE; }" + kOnlyStandardStreams + "; }", 0, 0,
       nullptr, "nnnnnnn", nullptr, false, nullptr, nullptr, kSanitizersNeedAPipe},
      {"a FIFO as file 3", "EXE", 30, 3, "open failure", "oo*oooo",
       [](const fs::path& d) { fs::remove(d / "3epl.dat"); mkfifo((d / "3epl.dat").c_str(), 0666); }, false,
       "is a FIFO"},
      {"a FIFO as file 4 held open by a reader that never reads", "exec 3<>DIR/4ep1.dat; EXE", 30, 4,
       "open failure", "ooo*ooo",
       [](const fs::path& d) { fs::remove(d / "4ep1.dat"); mkfifo((d / "4ep1.dat").c_str(), 0666); }, false,
       "is a FIFO"},
      {"a directory as file 6 in an otherwise empty directory", "EXE", 30, 6, "open failure", "*******",
       [](const fs::path& d) {
         remove_results(d);
         fs::create_directory(d / "6eplk.dat");
       },
       false, "is a directory", [](const fs::path& d) { EXPECT_EQ(others_in(d), std::vector<std::string>{}); }},
      {"file 1 a link to /dev/full, file 2 a link to a file outside", "EXE", 0, 0, nullptr, "nnnnnnn",
       [](const fs::path& d) {
         fs::remove(d / "1emd.dat");
         fs::create_symlink("/dev/full", d / "1emd.dat");
         write_file(d.parent_path() / "victim.txt", "victim\r\n");
         fs::remove(d / "2emd.dat");
         fs::create_symlink(d.parent_path() / "victim.txt", d / "2emd.dat");
       },
       false, nullptr, [](const fs::path& d) { EXPECT_SAME_BYTES(read_file(d.parent_path() / "victim.txt"), "victim\r\n"); }},
      {"file 3 a hard link of a file outside", "EXE", 0, 0, nullptr, "nnnnnnn",
       [](const fs::path& d) {
         fs::remove(d / "3epl.dat");
         write_file(d.parent_path() / "keep.txt", "keep\r\n");
         fs::create_hard_link(d.parent_path() / "keep.txt", d / "3epl.dat");
       },
       false, nullptr, [](const fs::path& d) { EXPECT_SAME_BYTES(read_file(d.parent_path() / "keep.txt"), "keep\r\n"); }},
      // The first progress line waits 2 s, so that the files are moved while the run simulates.
      {"the files moved away during the run", "{ (sleep 0.5; mv DIR/*.dat DIR/../archive/) & " +
           inject("write:delay_enter=2000000:when=1") + "; s=$?; wait; exit $s; }",
       0, 0, nullptr, "nnnnnnn", [](const fs::path& d) { fs::create_directory(d.parent_path() / "archive"); }, false,
       nullptr,
       [](const fs::path& d) {
         EXPECT_EQ(file_states(d.parent_path() / "archive"), "oooooo*");
         EXPECT_EQ(others_in(d), std::vector<std::string>{});
       }},
      {"file 2 without any write permission bit", "EXE", 47, 2, "write to READONLY file", "ooooooo",
       [](const fs::path& d) { chmod((d / "2emd.dat").c_str(), 0444); }},
      {"file 2 read-only", "EXE", 47, 2, "write to READONLY file", "ooooooo",
       [](const fs::path& d) { chmod((d / "2emd.dat").c_str(), 0444); }, true},
      {"a directory the user may not write", "EXE", 9, 1, "permission to access file denied", "*******",
       [](const fs::path& d) {
         remove_results(d);
         chmod(d.c_str(), 0755);  // owned by root: nobody else may create files in it
       },
       true, "Permission denied"},
      {"a directory the user may not write, with files the user may", "EXE", 9, 1,
       "permission to access file denied", "ooooooo", [](const fs::path& d) { chmod(d.c_str(), 0755); }, true,
       "Permission denied"},
      {"another user's files in a shared directory with the sticky bit", "EXE", 9, 1,
       "permission to access file denied", "ooooooo", [](const fs::path& d) { chmod(d.c_str(), 01777); }, true,
       "Operation not permitted (another user's name in a directory with the sticky bit)"},
      // A live process's temporary file may be a run's that is writing; a dead one's is left over.
      {"temporary files left by killed runs", "EXE", 0, 0, nullptr, "nnnnnnn",
       [](const fs::path& d) {
         for (const std::string& pid : {std::string("2147483646"), std::string("2147483645-1"), std::to_string(getpid())})
           write_file(d / (".2emd.dat.tmp-" + pid), "left");
         write_file(d / ".notes.tmp-2147483646", "mine");
       },
       false, nullptr,
       [](const fs::path& d) {
         std::vector<std::string> left = others_in(d);
         std::sort(left.begin(), left.end());
         EXPECT_EQ(left, (std::vector<std::string>{".2emd.dat.tmp-" + std::to_string(getpid()), ".notes.tmp-2147483646"}));
       }},
      {"a process limit that forbids a second thread", "bash -c 'ulimit -u 1 && EXE'", 0, 0, nullptr, "nnnnnnn",
       nullptr, true, nullptr, nullptr, "", "64999"},
      // The run's own stack then is had without a thread.
      {"a process limit that forbids a second thread, under a stack limit of 256 KiB",
       "bash -c 'ulimit -u 1 && ulimit -s 256 && EXE'", 0, 0, nullptr, "nnnnnnn", nullptr, true, nullptr, nullptr, "",
       "64998"},
      {"parent directory unreadable", "EXE", 0, 0, nullptr, "nnnnnnn",
       [](const fs::path& d) { chmod(d.parent_path().c_str(), 0700); }, true},
  };
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer reserves far more address space than this.
  // On two cores: with more, the record buffers of the threads that may be started take the room.
  const std::optional<std::string> two = pinned(2);
  Fault tight{"an address-space limit that leaves no room for a second thread", "ulimit -v 16384; " + two.value_or("") + "EXE", 0};
  if (!two) tight.cannot_run = fewer_cores_than(2);
  v.push_back(tight);
  v.push_back({"an address-space limit below what a long grid's records need", "ulimit -v 24000; EXE --step 0.0001", 41,
               0, nullptr, "ooooooo"});
#endif
  return v;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
}

// The directory of a fault's run in HOME, anyone's to write, with the old contents of the files.
fs::path fault_directory(const TempDir& home) {
  const fs::path dir = home / "run";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0777);
  give_old_contents(dir);
  return dir;
}

// COMMAND with EXE the short run (as the unprivileged user UID where UNPRIVILEGED) and DIR the
// directory DIR.
std::string fault_command(std::string command, bool unprivileged, const fs::path& dir, const std::string& uid = "65534") {
  replace_all(command, "EXE",
              unprivileged ? "setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups " + short_run_for_anyone()
                           : kShortRun);
  replace_all(command, "DIR", dir.string());
  return command;
}

void check_fault(const Fault& f) {
  SCOPED_TRACE(f.what);
  TempDir home;
  const fs::path dir = fault_directory(home);
  if (f.setup) f.setup(dir);
  const std::string command = fault_command(f.command, f.unprivileged, dir, f.uid);
  // The leak check at a normal exit needs a thread of its own and cannot run under strace; the
  // faults are what these rows test.
  const RunResult r = run_in(dir, "export ASAN_OPTIONS=detect_leaks=0; " + command);
  EXPECT_EQ(r.status, f.status);
  if (f.text) {
    EXPECT_THAT(r.err, StartsWith(message(f.status, f.text, f.unit, dir / kResultNames[f.unit - 1], f.reason)));
  } else if (f.status == 0) {
    EXPECT_EQ(r.err, "");
  } else if (f.status == 41) {
    EXPECT_THAT(r.err, StartsWith("simlib: severe (41): insufficient virtual memory\n"));
  }
  EXPECT_EQ(file_states(dir), f.files);
  if (f.check) {
    f.check(dir);
  } else {
    EXPECT_EQ(others_in(dir), std::vector<std::string>{});
  }
}

// Checks the rows of the user given, root or not; if any of them cannot run here, the test is
// skipped at the end, naming them.
void check_faults(bool unprivileged) {
  std::string skipped;
  for (const Fault& f : faults())
    if (f.unprivileged == unprivileged) {
      if (f.cannot_run.empty())
        check_fault(f);
      else
        skipped += std::string(skipped.empty() ? "" : "; ") + f.what + ": " + f.cannot_run;
    }
  if (!skipped.empty()) GTEST_SKIP() << skipped << "; every other row ran";
}

TEST(Program, FaultsLeaveEveryFileAsItWasOrComplete) { check_faults(false); }

// Faults that only the end of a run can meet, each with the short run in a directory of old files.
// A name that cannot be replaced then replaces none: every name is as it was, the run's complete
// results are in a new directory beside them, which the diagnostic names, and no temporary file is
// left. A device error at the flush of the directory, once every name is replaced, is a failure
// whose message says so. A name is changed once the simulation is over: the reservation of the
// first temporary file waits 2 s.
TEST(Program, FaultsAtTheEndLoseNoRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as two other users";
  const auto during = [](const std::string& act) {
    return once("ls -A DIR | grep -q '^\\.4ep1\\.dat\\.tmp-'", act, inject("fallocate:delay_enter=2000000:when=1"));
  };
  struct Case {
    const char* what;
    std::string command;  // as in the faults: EXE the program, DIR the directory
    int unit;             // the file the diagnostic names, 0 for the flush's message
    const char* reason;
    const char* files;  // file_states afterwards
    void (*setup)(const fs::path& dir) = nullptr;
    bool unprivileged = false;
  };
  const Case cases[] = {
      {"another user's name made in a directory with the sticky bit",
       during("setpriv --reuid=65533 --regid=65533 --clear-groups touch DIR/2emd.dat"), 2,
       "Operation not permitted (another user's name in a directory with the sticky bit)", "*?*****",
       [](const fs::path& d) {
         remove_results(d);
         chmod(d.c_str(), 01777);
       },
       true},
      {"a directory made at a name", during("rm DIR/3epl.dat && mkdir DIR/3epl.dat && touch DIR/3epl.dat/inside"), 3,
       "is a directory", "oo*oooo"},
      {"a directory made at a name between its look and its exchange",
       once(is_new("2emd.dat"), "rm DIR/3epl.dat && mkdir DIR/3epl.dat", inject("renameat2:delay_enter=2000000:when=6")),
       3, "is a directory", "oo*oooo"},
      {"a device error at the exchange of file 1", inject("renameat2:error=EIO:when=4"), 1, "Input/output error",
       "ooooooo"},
      {"a device error at the rename of file 1 to a new name", inject("renameat2:error=EIO:when=4"), 1,
       "Input/output error", "*******", remove_results},
      {"a device error at the flush of the directory",
       on_one_core() + "strace -f -qq -o /dev/null -P DIR -e inject=fsync:error=EIO:when=1 EXE", 0, nullptr, "nnnnnnn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path dir = fault_directory(home);
    if (c.setup) c.setup(dir);
    const std::string command = fault_command(c.command, c.unprivileged, dir);
    const RunResult r = run_in(dir, "export ASAN_OPTIONS=detect_leaks=0; " + command);
    EXPECT_EQ(r.status, 38);
    EXPECT_EQ(file_states(dir), c.files);
    const std::vector<std::string> others = others_in(dir);
    if (c.unit == 0) {
      EXPECT_EQ(r.err, "rsmc: " + dir.string() +
                           ": every result file is replaced, but the directory could not be flushed to the disk "
                           "(Input/output error): whether the new files survive a crash is unknown\n");
      EXPECT_EQ(others, std::vector<std::string>{});
      continue;
    }
    EXPECT_THAT(r.err, StartsWith("simlib: severe (38): error during write, unit " + std::to_string(c.unit) + ", file " +
                                  (dir / kResultNames[c.unit - 1]).string() + ": " + c.reason +
                                  "; no result file was replaced; the run's results are kept in " + dir.string() + "/"));
    if (others.size() != 1) {
      ADD_FAILURE() << "not one directory of kept results beside the set but " << testing::PrintToString(others);
      continue;
    }
    EXPECT_THAT(others[0], testing::MatchesRegex("rsmc-results-[0-9]{8}T[0-9]{6}Z-[0-9]+"));
    EXPECT_THAT(r.err, testing::HasSubstr("are kept in " + (dir / others[0]).string() + "\n"));
    EXPECT_EQ(file_states(dir / others[0]), "nnnnnnn");
    EXPECT_EQ(others_in(dir / others[0]), std::vector<std::string>{});
  }
}

// The rights of an ordinary user, whom only root can become.
TEST(Program, FaultsMetByAnUnprivilegedUserLeaveEveryFileAsItWasOrComplete) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
  check_faults(true);
}

TEST(Program, WorkingDirectoryLongerThanPathMax) {
  TempDir home;
  const std::string level(200, 'd');
  std::string down;
  fs::path deep = home.path();
  for (int i = 0; i < 25; ++i) {
    down += "mkdir " + level + " && cd " + level + " && ";
    deep /= level;
  }
  ASSERT_GT(deep.string().size(), static_cast<std::size_t>(PATH_MAX));
  // bash, since dash's cd cannot go below PATH_MAX; files there are read by their relative names.
  const RunResult r =
      run_in(home.path(), "bash -c '" + down + kShortRun + " && cat 1emd.dat 2emd.dat 3epl.dat'");
  run_in(home.path(), "rm -rf " + level);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const fs::path reference = home / "reference";
  fs::create_directory(reference);
  run_in(reference, kShortRun);
  EXPECT_SAME_BYTES(r.out, progress_lines(2) + read_file(reference / "1emd.dat") + read_file(reference / "2emd.dat") +
                               read_file(reference / "3epl.dat"));
}

TEST(Program, ArgumentsRunNothingAndTouchNoFile) {
  struct Case {
    const char* arguments;
    int status;
    std::string out_starts;  // the start of standard output; nothing there after an error
    const char* err;
  };
  const std::string version = "rsmc 1.0.0 (build " + std::string(build_id()) + ")\n";
  const Case cases[] = {
      {"--help", 0, "Usage: rsmc [", ""},
      {"-h", 0, "Usage: rsmc [", ""},
      {"--version", 0, version, ""},
      {"--frobnicate", 2, "", "rsmc: The following argument was not expected: --frobnicate (see rsmc --help)\n"},
      {"5", 2, "", "rsmc: The following argument was not expected: 5 (see rsmc --help)\n"},
      {"--help 5", 2, "", "rsmc: The following argument was not expected: 5 (see rsmc --help)\n"},
      // A terminal's escape sequence that would set the window's title, shown instead.
      {"\"$(printf '\\033]0;x\\007')\"", 2, "",
       "rsmc: The following argument was not expected: \\x1B]0;x\\x07 (see rsmc --help)\n"},
      {"--trajectories 0", 2, "", "rsmc: --trajectories: Value 0 not in range 1 to 1000000000000 (see rsmc --help)\n"},
      {"--trajectories 1000000000001", 2, "",
       "rsmc: --trajectories: Value 1000000000001 not in range 1 to 1000000000000 (see rsmc --help)\n"},
      {"--trajectories 1e6", 2, "", "rsmc: --trajectories: not a whole number in digits: 1e6 (see rsmc --help)\n"},
      {"--trajectories", 2, "", "rsmc: --trajectories: 1 required N missing (see rsmc --help)\n"},
      {"--stream -1", 2, "", "rsmc: --stream: not a whole number in digits: -1 (see rsmc --help)\n"},
      {"--stream 4294967296", 2, "", "rsmc: --stream: Value 4294967296 not in range 0 to 4294967295 (see rsmc --help)\n"},
      {"--switching later", 2, "", "rsmc: --switching: later not in {entry,candidate} (see rsmc --help)\n"},
      {"--engine quick", 2, "", "rsmc: --engine: quick not in {system,fast} (see rsmc --help)\n"},
      {"--engine", 2, "", "rsmc: --engine: 1 required ENGINE missing (see rsmc --help)\n"},
      {"--threads 0", 2, "", "rsmc: --threads: Value 0 not in range 1 to 1024 (see rsmc --help)\n"},
      {"--threads 1025", 2, "", "rsmc: --threads: Value 1025 not in range 1 to 1024 (see rsmc --help)\n"},
      {"--threads two", 2, "", "rsmc: --threads: not a whole number in digits: two (see rsmc --help)\n"},
      {"--output nowhere", 2, "", "rsmc: --output: Directory does not exist: nowhere (see rsmc --help)\n"},
      {"--output 3epl.dat", 2, "", "rsmc: --output: Directory is actually a file: 3epl.dat (see rsmc --help)\n"},
      {"--trajectories 5 --trajectories 6", 2, "",
       "rsmc: --trajectories: At Most 1 required but received 2 (see rsmc --help)\n"},
      {"--version --trajectories 5", 0, version, ""},
      // The values as given, not as their doubles print.
      {"--step 3e-3 --horizon 1.000", 2, "",
       "rsmc: --step 3e-3 --horizon 1.000: the horizon is not a whole multiple of ten steps "
       "(horizon/step = 333.33333333333331) (see rsmc --help)\n"},
      {"--step 0.0001 --horizon 10", 2, "", "rsmc: --step 0.0001 --horizon 10: more than 10000 steps to the horizon (see rsmc --help)\n"},
      {"--horizon -1", 2, "", "rsmc: --step 0.01 --horizon -1: the horizon must be a positive number (see rsmc --help)\n"},
      {"--step nan", 2, "", "rsmc: --step nan --horizon 1: the step must be a positive number (see rsmc --help)\n"},
      // A whole number of steps, but not of ten: the records would not fall on the grid.
      {"--horizon 0.15", 2, "",
       "rsmc: --step 0.01 --horizon 0.15: the horizon is not a whole multiple of ten steps "
       "(horizon/step = 15) (see rsmc --help)\n"},
      {"--step 0.1 --horizon 0.5", 2, "",
       "rsmc: --step 0.1 --horizon 0.5: the horizon is not a whole multiple of ten steps "
       "(horizon/step = 5) (see rsmc --help)\n"},
      // Work that would never finish: the candidate clock walks to the horizon at the total rate.
      {"--step 1e299 --horizon 1e300", 2, "",
       "rsmc: a trajectory would draw about 2e+299 switching candidates (the total rate 0.2 out of structure 1 "
       "times the horizon 1e+300), more than the 1e+06 a run allows (see rsmc --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir / "3epl.dat", "old\r\n");
    const RunResult r = run_in(dir.path(), std::string(RSMC_EXE) + " " + c.arguments);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_THAT(r.out, StartsWith(c.out_starts));
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"3epl.dat"});
    EXPECT_SAME_BYTES(read_file(dir / "3epl.dat"), "old\r\n");
  }
}

TEST(Program, StandardOutputThatCannotBeWrittenIsNamedOnce) {
  TempDir dir;
  const RunResult run = run_in(dir.path(), std::string("{ ") + kShortRun + " >/dev/full; }");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "progress: write error: No space left on device\n");
  expect_complete_files(dir);
  const RunResult version = run_in(dir.path(), std::string("{ ") + RSMC_EXE + " --version >/dev/full; }");
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(version.err, "rsmc: standard output: No space left on device\n");
}

// The options change the run as asked, and a run with options leaves its record beside the files.
TEST(Program, OptionsRunAsAskedAndLeaveTheirRecord) {
  TempDir reference;
  run_in(reference.path(), kShortRun);
  struct Case {
    const char* arguments;
    bool same_as_the_short_run;
    const char* record;  // what Python's TOML reader finds in run.toml
    int progress = 2;    // progress lines
  };
  const Case cases[] = {
      {"--trajectories 20000 --output out", true, "20000 0 entry 0.01 1.0 system"},
      {"--trajectories 20000 --output out --engine system", true, "20000 0 entry 0.01 1.0 system"},
      {"--trajectories 20000 --output out --stream 1", false, "20000 1 entry 0.01 1.0 system"},
      {"--trajectories 20000 --output out --switching candidate", false, "20000 0 candidate 0.01 1.0 system"},
      {"--trajectories 20000 --output out --step 0.005 --horizon 2", false, "20000 0 entry 0.005 2.0 system"},
      // Structures entered late, whose laws have all but vanished: their searches end beyond the horizon.
      {"--output out --horizon 10 --trajectories 10000", false, "10000 0 entry 0.01 10.0 system", 1},
      {"--trajectories 20000 --output out --engine fast", false, "20000 0 entry 0.01 1.0 fast"},
      {"--trajectories 20000 --output out --engine fast --step 0.005 --horizon 2 --switching candidate", false,
       "20000 0 candidate 0.005 2.0 fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    fs::create_directory(dir / "out");
    const RunResult r = run_in(dir.path(), std::string(RSMC_EXE) + " " + c.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_BYTES(r.out, progress_lines(c.progress));
    EXPECT_EQ(others_in(dir.path()), std::vector<std::string>{"out"});
    for (const char* name : kResultNames) {
      const std::string bytes = read_file(dir / "out" / name), short_run = read_file(reference / name);
      if (c.same_as_the_short_run)
        EXPECT_SAME_BYTES(bytes, short_run) << name;
      else
        EXPECT_NE(sha256_hex(bytes), sha256_hex(short_run)) << name << ": the short run's bytes";
    }
    // The digests, checked with Python's own SHA-256: each of the six files, under its name.
    const RunResult record = run_in(dir / "out",
        "python3 -c 'import tomllib, hashlib; r = tomllib.load(open(\"run.toml\", \"rb\")); "
        "print(r[\"version\"], r[\"build\"]); "
        "print(r[\"trajectories\"], r[\"stream\"], r[\"switching\"], r[\"step\"], r[\"horizon\"], r[\"engine\"]); "
        "print(sorted(n for n, d in r[\"digests\"].items() if hashlib.sha256(open(n, \"rb\").read()).hexdigest() == d)); "
        "t = open(\"run.toml\", \"rb\").read(); "
        "print(hashlib.sha256(t[:t.rindex(b\"\\n\\n[record]\\n\") + 1]).hexdigest() == r[\"record\"][\"digest\"])'");
    EXPECT_EQ(record.out, "1.0.0 " + std::string(build_id()) + "\n" + c.record +
                              "\n['1emd.dat', '2emd.dat', '3epl.dat', '4ep1.dat', '5ep2.dat', '6eplk.dat']\nTrue\n")
        << record.err;
  }
}

// Arguments that are not UTF-8 (a directory named in another encoding) leave a record that a TOML
// reader takes: the stray byte is shown as U+FFFD, and the arguments as typed are there in hex.
TEST(Program, TheRecordIsUtf8WhateverTheArguments) {
  TempDir dir;
  fs::create_directory(dir / "r\xFF\xC3");
  ASSERT_EQ(run_in(dir.path(), kShortRun + " --output \"$(printf 'r\\377\\303')\"").status, 0);
  const RunResult record = run_in(dir / "r\xFF\xC3",
      "python3 -c 'import tomllib; r = tomllib.load(open(\"run.toml\", \"rb\")); "
      "print(ascii(r[\"arguments\"][3]), bytes.fromhex(r[\"arguments_hex\"][3]))'");
  EXPECT_EQ(record.out, "'r\\ufffd\\ufffd' b'r\\xff\\xc3'\n") << record.err;
}

// The values of a result file's records after its header: E14.6 fields, a three-digit exponent
// written without its E, records ending in CR LF. Each value comes with its last digit's half unit,
// how far the exact value may lie from it.
struct FileValue {
  double value;
  double half_unit;
};
std::vector<std::vector<FileValue>> file_records(const fs::path& file) {
  std::istringstream lines(read_file(file));
  std::vector<std::vector<FileValue>> records;
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<FileValue> record;
    for (std::size_t at = 0; at + 14 <= line.size(); at += 14) {
      const std::string field = line.substr(at, 14);
      const double unit = std::pow(10.0, std::stoi(field.substr(field[10] == 'E' ? 11 : 10)));  // 0.494066-323
      record.push_back({std::stod(field.substr(0, 10)) * unit, 0.5e-6 * unit});
    }
    records.push_back(record);
  }
  return records;
}

// The rows of a CSV table written by --tables (no field quoted), the header row first.
std::vector<std::vector<std::string>> csv_rows(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    rows.emplace_back(1);
    for (const char c : line) {
      if (c == ',')
        rows.back().emplace_back();
      else
        rows.back().back().push_back(c);
    }
  }
  return rows;
}

// --tables: the tables agree with the six files where they overlap, to the files' digits; the six
// files are those of the run without it; Python reads each table in one call with no options.
TEST(Program, TablesAgreeWithTheResultFilesAndLoadInOneLine) {
  TempDir dir;
  const RunResult r = run_in(dir.path(), kShortRun + " --tables");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_states(dir.path()), "nnnnnn?");
  EXPECT_THAT(read_file(dir / "run.toml"), testing::HasSubstr("arguments = [\"--trajectories\", \"20000\", \"--tables\"]\n"));

  const auto table = [&](const char* name) { return csv_rows(dir / name); };
  const auto moments = table("moments.csv");
  const auto densities = table("densities.csv");
  ASSERT_EQ(moments.size(), 1 + 101 * 4u);
  ASSERT_EQ(densities.size(), 1 + 6 * 4 * 4 * 100u);
  const auto column = [](const std::vector<std::vector<std::string>>& rows, const std::string& name) {
    const auto at = std::find(rows[0].begin(), rows[0].end(), name);
    EXPECT_NE(at, rows[0].end()) << name;
    return static_cast<std::size_t>(at - rows[0].begin());
  };
  const auto expect_agrees = [](const std::string& field, const FileValue& v, const std::string& what) {
    EXPECT_NEAR(std::stod(field), v.value, v.half_unit * (1 + 1e-9)) << what;
  };

  // Files 1, 2 and 3 hold every tenth grid point: moments.csv's rows 4(m - 1) + slot, m = 1 + 10r.
  const std::size_t slot_row[3] = {1, 2, 4};  // structures 1, 2, all
  for (int k = 1; k <= 2; ++k) {
    const auto records = file_records(dir / kResultNames[k - 1]);
    ASSERT_EQ(records.size(), 11u);
    const std::string y = k == 1 ? "y1" : "y2";
    for (std::size_t r = 0; r < 11; ++r)
      for (int s = 0; s < 3; ++s) {
        const auto& row = moments[40 * r + slot_row[s]];
        expect_agrees(row[column(moments, "t")], records[r][0], "t");
        expect_agrees(row[column(moments, y + "_partial_mean")], records[r][1 + s], y + " mean");
        expect_agrees(row[column(moments, y + "_partial_second")], records[r][4 + s], y + " second");
      }
  }
  const auto probabilities = file_records(dir / "3epl.dat");
  for (std::size_t r = 0; r < 11; ++r)
    for (int s = 0; s < 3; ++s) expect_agrees(moments[40 * r + 1 + s][column(moments, "p")], probabilities[r][1 + s], "p");

  // Files 4, 5, 6: component 1 in structures 1, 2 and all; for each cell its left and right edge,
  // each followed by the densities at the six instants. densities.csv's rows run over instants,
  // slots, components, cells.
  for (int unit = 4; unit <= 6; ++unit) {
    const auto records = file_records(dir / kResultNames[unit - 1]);
    ASSERT_EQ(records.size(), 200u);
    for (std::size_t l = 0; l < 100; ++l)
      for (std::size_t j = 0; j < 6; ++j) {
        const auto& row = densities[1 + (4 * j + slot_row[unit - 4] - 1) * 400 + l];
        EXPECT_EQ(row[column(densities, "component")], "1");
        expect_agrees(row[column(densities, "left")], records[2 * l][0], "left");
        expect_agrees(row[column(densities, "right")], records[2 * l + 1][0], "right");
        expect_agrees(row[column(densities, "density")], records[2 * l][1 + j], "density");
      }
  }

  // pandas where it is installed (Debian's python3-pandas, for Debian's own Python), else the csv
  // module: every column but the slot reads as numbers.
  const RunResult python = run_in(dir.path(),
      "$(test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3) -c '\n"
      "import csv\n"
      "try:\n"
      "    import pandas\n"
      "except ImportError:\n"
      "    pandas = None\n"
      "for name in (\"moments.csv\", \"densities.csv\"):\n"
      "    if pandas:\n"
      "        t = pandas.read_csv(name)\n"
      "        kinds = \"\".join(t[c].dtype.kind for c in t.columns if c != \"slot\")\n"
      "        print(\"pandas\", name, t.shape, kinds.strip(\"if\") == \"\", sorted(set(t[\"slot\"].astype(str))))\n"
      "    else:\n"
      "        rows = list(csv.DictReader(open(name, newline=\"\")))\n"
      "        for r in rows:\n"
      "            [float(v) for c, v in r.items() if c != \"slot\" and v != \"\"]\n"
      "        print(\"csv\", name, (len(rows), len(rows[0])), True, sorted(set(r[\"slot\"] for r in rows)))\n"
      "'");
  ASSERT_EQ(python.status, 0) << python.err;
  const std::string reader = python.out.substr(0, python.out.find(' '));
  EXPECT_EQ(python.out, reader + " moments.csv (404, 36) True ['1', '2', '3', 'all']\n" + reader +
                            " densities.csv (9600, 7) True ['1', '2', '3', 'all']\n");
  if (reader != "pandas") std::cout << "pandas is not installed: the tables were read with Python's csv module\n";

  // A table that may not be replaced stops the run before anything is simulated.
  chmod((dir / "moments.csv").c_str(), 0444);
  const RunResult refused = run_in(dir.path(), kShortRun + " --tables");
  EXPECT_EQ(refused.status, 47);
  EXPECT_THAT(refused.err, StartsWith(message(47, "write to READONLY file", 8, dir / "moments.csv")));
  EXPECT_EQ(refused.out, "");
}

// The files take their names in one order: the six result files, the tables that extend them, and
// last the record that describes them all, so that a record is never beside files it did not see.
TEST(Program, TheRecordTakesItsNameLast) {
  TempDir dir;
  // The leak check at a normal exit cannot run under strace.
  const RunResult r = run_in(dir.path(), "export ASAN_OPTIONS=detect_leaks=0; strace -f -qq -o trace "
                                         "-e trace=rename,renameat,renameat2 " + kShortRun + " --tables");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> renamed;
  std::istringstream trace(read_file(dir / "trace"));
  for (std::string line; std::getline(trace, line);) {
    const std::size_t end = line.rfind('"');
    const std::size_t start = end == std::string::npos ? end : line.rfind('"', end - 1);
    if (line.find("rename") != std::string::npos && start != std::string::npos)
      renamed.push_back(line.substr(start + 1, end - start - 1));
  }
  EXPECT_EQ(renamed, (std::vector<std::string>{"4ep1.dat", "5ep2.dat", "6eplk.dat", "1emd.dat", "2emd.dat",
                                               "3epl.dat", "moments.csv", "densities.csv", "run.toml"}));
}

// Files 1, 2 and 3 hold the moments and probabilities at the tenths of the horizon, t = 0, T/10,
// ..., T, whatever the grid: eleven records, each on the grid's point there.
TEST(Program, TheMomentFilesHoldTheTenthsOfTheHorizonOnEveryGrid) {
  struct Case {
    const char* grid;
    double horizon;
  };
  // 0.7/0.001 and 2.3/0.01 are whole numbers of steps to within the rounding of the quotient.
  for (const Case c : {Case{"", 1.0}, Case{"--step 0.005 --horizon 2", 2.0}, Case{"--step 0.01 --horizon 0.1", 0.1},
                       Case{"--step 0.001 --horizon 5", 5.0}, Case{"--step 0.001 --horizon 0.7", 0.7},
                       Case{"--step 0.007 --horizon 0.7", 0.7}, Case{"--horizon 2.3", 2.3}}) {
    SCOPED_TRACE(c.grid);
    TempDir dir;
    const RunResult r = run_in(dir.path(), std::string(RSMC_EXE) + " --trajectories 1000 " + c.grid);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat"}) {
      const auto records = file_records(dir / name);
      ASSERT_EQ(records.size(), 11u) << name;
      for (std::size_t n = 0; n < 11; ++n)
        EXPECT_NEAR(records[n][0].value, c.horizon * static_cast<double>(n) / 10, records[n][0].half_unit) << name;
    }
  }
}

// A model file: what --print-model writes runs the system itself; each fault of a file is named
// with its line and key, before anything is touched.
TEST(Program, ModelFilesAreReadOrRefusedWithTheirLineAndKey) {
  TempDir dir;
  const RunResult printed = run_in(dir.path(), kShortRun + " --print-model");
  EXPECT_EQ(printed.status, 0);
  write_file(dir / "system.toml", printed.out);
  TempDir reference, again;
  run_in(reference.path(), kShortRun);
  EXPECT_EQ(run_in(again.path(), kShortRun + " --model '" + (dir / "system.toml").string() + "'").status, 0);
  for (const char* name : kResultNames) EXPECT_SAME_BYTES(read_file(again / name), read_file(reference / name)) << name;
  EXPECT_THAT(read_file(again / "run.toml"), testing::HasSubstr("\n[model]\ncomponents = [\"y1\", \"y2\", \"y3\", \"y4\"]\n"));

  struct Case {
    const char* file;
    const char* err;  // after "rsmc: m.toml:"
  };
  const Case cases[] = {
      {"noise = [0.1, 0.01]\nspeed = 3\n", "2: speed: unknown key"},
      {"noise = [0.1]\n", "1: noise: not an array of 2 numbers"},
      {"noise = [0.1, \"x\"]\n", "1: noise: not a number"},
      {"noise = [0.1, -0.01]\n", "1: noise: negative"},
      {"noise = [0.1, nan]\n", "1: noise: not a finite number"},
      {"initial_structure = 4\n", "1: initial_structure: not a structure 1..3"},
      {"[[law]]\nfrom = 1\nto = 2\nrate = 0.1\namplitude = 0.2\ndecay = 1.0\n",
       "1: law: the law 0.2·exp(-1.0·t) exceeds its rate 0.1 on [0, 1.0]"},
      {"[[law]]\nfrom = 2\nto = 1\nrate = 0.0\namplitude = 0.1\n",
       "1: law: the law 0.1·exp(-0.0·t) exceeds its rate 0.0 on [0, 1.0]"},
      {"[[law]]\nfrom = 1\nto = 1\nrate = 0.1\namplitude = 0.1\n", "1: law: a law must lead to another structure"},
      {"[[law]]\nfrom = 1\nto = 2\nrate = 0.1\n", "1: law: a law needs from, to, rate and amplitude (decay defaults to 0)"},
      {"[[law]]\nfrom = 1\nto = 2\nrate = 0.1\namplitude = 0.1\n[[law]]\nfrom = 1\nto = 2\nrate = 0.2\namplitude = 0.1\n",
       "6: law: a second law for the same switch"},
      {"[[law]]\nfrom = 1\nto = 2\nrate = 0.1\nslope = 0.1\n", "5: law.slope: unknown key"},
      {"noise = [0.1, 0.01\n", "1: Error while parsing array: encountered end-of-file"},
      // Refused before the parser sees them, whose recursion they could exhaust.
      {"a.b.c.d.e = 1\n", "1: a key of more than 4 parts"},
      {"x = {a = 1, b.c.d.e.f = 2}\n", "1: a key of more than 4 parts"},
      {"noise = [[[[[0.1]]]], 0.01]\n", "1: nested deeper than 4"},
      // Behind every kind of string and comment, as TOML reads them: a multi-line string may close
      // with up to two quotes of its own; an escaped quote or line end does not close one.
      {R"(a = """x""""
k.k.k.k.k = 1
b = "y")", "2: a key of more than 4 parts"},
      {R"(a = """x"""""
b = [[[[[1]]]]]
c = "y")", "2: nested deeper than 4"},
      {R"(a = '''x''''
b = [[[[[1]]]]]
c = 'y')", "2: nested deeper than 4"},
      {R"(a = """x\
\""""
b = {c = {d = [[[1]]]}})", "3: nested deeper than 4"},
      {R"(a = "x\"" # ' "
b.c.d.e.f = 1)", "2: a key of more than 4 parts"},
      // What only looks deep (in a string, a comment, values after an inline table) is the
      // reader's to judge.
      {R"(noise = [0.1, "[[[[[x.y.z.w.v"])", "1: noise: not a number"},
      {R"(a = """x"""" # "[[[[[)", "1: a: unknown key"},
      {"a = \"x\nk.k.k.k.k = 1\n\"\n", "2: a key of more than 4 parts"},
      {R"(# [[[[[ a.b.c.d.e "
noise = [0.1, 0.01, 3])", "2: noise: not an array of 2 numbers"},
      {"noise = [{}, 1.5, 2.5, 3.5, 4.5]\n", "1: noise: not an array of 2 numbers"},
      {R"(x = """a
"b"
[[[[[""")", "1: x: unknown key"},
  };
  for (const Case& c : cases) expect_model_refused(c.file, c.err);

  // A dotted key of 300 000 parts once ended the run with SIGSEGV in the parser, on a small stack;
  // a device is no model file.
  TempDir run;
  std::string deep = "k";
  for (int i = 0; i < 300000; ++i) deep += ".k";
  write_file(run / "deep.toml", deep + " = 1\n");
  const RunResult r = run_in(run.path(), "ulimit -s 1024; " + kShortRun + " --model deep.toml");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rsmc: deep.toml: larger than 65536 bytes\n");
  // The deepest key a file of 64 KiB can hold, behind a string that closes with a quote of its own,
  // once ended the run with SIGSEGV in the parser under a stack of 1 MiB.
  std::string hidden = "a = \"\"\"x\"\"\"\"\nk";
  while (hidden.size() < 65500) hidden += ".k";
  write_file(run / "hidden.toml", hidden + " = 1\nb = \"y\"\n");
  const RunResult blinded = run_in(run.path(), "ulimit -s 1024; " + kShortRun + " --model hidden.toml");
  EXPECT_EQ(blinded.status, 2);
  EXPECT_EQ(blinded.err, "rsmc: hidden.toml:2: a key of more than 4 parts\n");
  fs::remove(run / "hidden.toml");
  const RunResult device = run_in(run.path(), kShortRun + " --model /dev/zero");
  EXPECT_EQ(device.status, 2);
  EXPECT_EQ(device.err, "rsmc: /dev/zero: not a regular file\n");
  // A pipe with no writer is refused at once, for what it is, not waited on.
  mkfifo((run / "pipe").c_str(), 0600);
  const RunResult pipe = run_in(run.path(), "timeout 20 " + kShortRun + " --model pipe");
  EXPECT_EQ(pipe.status, 2);
  EXPECT_EQ(pipe.err, "rsmc: pipe: not a regular file\n");
  fs::remove(run / "pipe");
  // A file of the kernel's states no size and has a text: it is read to its end, not taken for an
  // empty model file.
  const RunResult kernel = run_in(run.path(), kShortRun + " --model /proc/self/status");
  EXPECT_EQ(kernel.status, 2);
  EXPECT_THAT(kernel.err, StartsWith("rsmc: /proc/self/status:1: "));
  // A law whose candidates would never let a trajectory reach the horizon (1e308 a unit of time).
  write_file(run / "fast.toml", "[[law]]\nfrom = 1\nto = 2\nrate = 1e308\namplitude = 0.1\n");
  const RunResult fast = run_in(run.path(), "timeout 20 " + kShortRun + " --model fast.toml");
  EXPECT_EQ(fast.status, 2);
  EXPECT_EQ(fast.err, "rsmc: a trajectory would draw about 1e+308 switching candidates (the total rate 1e+308 out of "
                      "structure 1 times the horizon 1), more than the 1e+06 a run allows (see rsmc --help)\n");
  fs::remove(run / "fast.toml");
  EXPECT_EQ(others_in(run.path()), std::vector<std::string>{"deep.toml"});
}

// Every name a message quotes (a file's, a directory's, a checkpoint's, a key's, a structure's)
// is shown in valid UTF-8, as one routine shows it: its characters as they are, an invalid byte,
// a control character (C0, DEL, C1) and the backslash as \xNN, each once; a parser's own escapes
// are not escaped again.
TEST(Program, EveryNameIsShownInValidUtf8WithItsControlsEscapedOnce) {
  // An invalid byte, an escape character, an é, a backslash.
  const std::string name = "n\xFF" "a\x1Bm\xC3\xA9\\.toml";
  const std::string shown = "n\\xFFa\\x1Bm\xC3\xA9\\x5C.toml";
  struct Case {
    const char* what;
    std::string model;      // written as the file NAME, or none
    std::string arguments;  // NAME stands for the name
    int status;
    std::string err;  // the first line of standard error; DIR stands for the directory
  };
  const std::vector<Case> cases = {
      {"a model file that is not there", "", "--model NAME", 2,
       "rsmc: --model: File does not exist: " + shown + " (see rsmc --help)"},
      {"a line end the parser quotes", "noise = \n", "--model NAME", 2,
       "rsmc: " + shown + ":1: Error while parsing key-value pair: expected value, saw '\\x0A'"},
      {"a backslash the parser quotes", "noise = 0\\\n", "--model NAME", 2,
       "rsmc: " + shown + ":1: Error while parsing decimal integer: expected digit, saw '\\x5C'"},
      {"a key with controls", "\"sp\\u001Beed\\u009B\\u00E9\" = 3\n", "--model NAME", 2,
       "rsmc: " + shown + ":1: sp\\x1Beed\\xC2\\x9B\xC3\xA9: unknown key"},
      {"a structure's name with controls", "structures = 2\ncomponents = 2\n[dynamics.\"a\\u0007\"]\n", "--model NAME", 2,
       "rsmc: " + shown + ":3: dynamics.a\\x07: no structure named a\\x07"},
      {"a checkpoint of nothing", "garbage\n", "--checkpoint NAME", 2,
       "rsmc: --checkpoint " + shown + ": not a checkpoint of rsmc"},
      {"a result file's directory", "", "--output dNAME", 30,
       "simlib: severe (30): open failure, unit 3, file DIR/d" + shown + "/3epl.dat: is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / ".name", name);
    if (!c.model.empty()) write_file(dir / name, c.model);
    fs::create_directory(dir / ("d" + name));
    mkfifo((dir / ("d" + name) / "3epl.dat").c_str(), 0600);
    std::string arguments = c.arguments;
    replace_all(arguments, "NAME", "\"$(cat .name)\"");
    const RunResult r = run_in(dir.path(), kShortRun + " " + arguments);
    EXPECT_EQ(r.status, c.status);
    std::string err = c.err;
    replace_all(err, "DIR", fs::canonical(dir.path()).string());
    EXPECT_SAME_BYTES(r.err.substr(0, r.err.find('\n')), err);
  }
}

// A run expected to take more than a day on the machine is refused before anything is done, with
// the estimate, unless --long-run asks for it; one expected to take less runs (here it gets as far
// as the result files, where a directory in place of file 3 stops it). On one core, so that the
// estimate is that of one thread.
TEST(Program, ARunOfMoreThanADayIsRefusedWithItsEstimateUnlessAskedFor) {
  struct Case {
    const char* what;
    std::string model;  // m.toml, or none
    std::string arguments;
    std::string err;  // the refusal, or empty for a run that goes on
  };
  // Every candidate accepted, back and forth: a switch, and the step it splits, a million times a
  // unit of time.
  const std::string busy = "[[law]]\nfrom = 1\nto = 2\nrate = 1e6\namplitude = 1e6\n"
                           "[[law]]\nfrom = 2\nto = 1\nrate = 1e6\namplitude = 1e6\n";
  const std::vector<Case> cases = {
      {"the system's run", "", "", ""},
      {"10^10 of the system's trajectories", "", "--trajectories 10000000000", ""},
      {"10^12 of them", "", "--trajectories 1000000000000",
       "rsmc: the run would take about 11.9 days on 1 thread of this machine (1000000000000 trajectories of 100 "
       "steps, each drawing about 0.2 switching candidates and at most 0.2 switches), more than a day; --long-run "
       "runs it (see rsmc --help)\n"},
      {"a million switches a trajectory", busy, "--model m.toml",
       "rsmc: the run would take about 44.2 hours on 1 thread of this machine (1000000 trajectories of 100 steps, "
       "each drawing about 1e+06 switching candidates and at most 1e+06 switches), more than a day; --long-run "
       "runs it (see rsmc --help)\n"},
      {"asked for", busy, "--model m.toml --long-run", ""},
      {"a few such trajectories", busy, "--model m.toml --trajectories 1000", ""},
      {"a million candidates turned down", "[[law]]\nfrom = 1\nto = 2\nrate = 1e6\namplitude = 0.1\n", "--model m.toml", ""},
      {"the exact transition at every switch", "components = 8\nstructures = 2\n[[switch]]\nfrom = 1\nto = 2\nc = 2e5\n"
       "[[switch]]\nfrom = 2\nto = 1\nc = 2e5\n", "--model m.toml --scheme exact",
       "rsmc: the run would take about 3.53 days on 1 thread of this machine (1000000 trajectories of 100 steps, "
       "each drawing about 2e+05 switching candidates and at most 2e+05 switches), more than a day; --long-run "
       "runs it (see rsmc --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.model.empty()) write_file(dir / "m.toml", c.model);
    fs::create_directory(dir / "3epl.dat");
    const RunResult r = run_in(dir.path(), on_one_core() + std::string(RSMC_EXE) + " " + c.arguments);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 30);
      EXPECT_THAT(r.err, StartsWith("simlib: severe (30): open failure, unit 3"));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
  }
}

// A model file is a regular file, read to its end: what is not one is refused for what it is, at
// once (a pipe is never waited on, even one a writer holds open), and a file of the kernel's, whose
// stated size is not its length, is read as far as it goes.
TEST(Program, AModelFileIsARegularFileReadToItsEnd) {
  TempDir run;
  mkfifo((run / "pipe").c_str(), 0600);
  const std::string socket_maker = "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('sock')\"; ";
  struct Case {
    const char* what;
    std::string command;
    std::string err;  // how standard error begins
  };
  std::vector<Case> cases = {
      {"a socket", socket_maker + kShortRun + " --model sock", "rsmc: sock: not a regular file\n"},
      {"a pipe a writer holds open", "exec 3<>pipe; timeout 20 " + kShortRun + " --model pipe", "rsmc: pipe: not a regular file\n"},
      {"a device that never ends", kShortRun + " --model /dev/zero", "rsmc: /dev/zero: not a regular file\n"},
  };
  const char* const kernel = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (fs::exists(kernel))
    cases.push_back({"a file of the kernel's that states 4096 bytes", kShortRun + " --model " + kernel,
                     std::string("rsmc: ") + kernel + ":1: Error while parsing key-value pair: "});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run_in(run.path(), c.command);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, StartsWith(c.err));
    fs::remove(run / "sock");
  }
  if (!fs::exists(kernel)) GTEST_SKIP() << kernel << " is not on this machine";
}

// A model whose values overflow double precision gives estimates that are not numbers: the run
// names the first of them and ends with 3, every file as it was.
TEST(Program, EstimatesThatAreNotFiniteAreAFailure) {
  TempDir dir;
  write_file(dir / "m.toml", "noise = [1e200, 0.01]\n");
  write_file(dir / "1emd.dat", "old\n");
  const RunResult r = run_in(dir.path(), kShortRun + " --model m.toml --tables");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "rsmc: E[Y2^2·1{L=1}] at t = 0.01 is inf: the model's values overflow double precision; "
                   "no file was written\n");
  EXPECT_SAME_BYTES(read_file(dir / "1emd.dat"), "old\n");
  EXPECT_EQ(others_in(dir.path()), std::vector<std::string>{"m.toml"});
}

// Beyond a segment's trajectories the run has segments, whose sums do not depend on the threads.
TEST(Program, SegmentsGiveTheSameBytesOnAnyNumberOfCores) {
  // One core against two, where each thread takes whole segments, and against all the suite may
  // use, where on many cores every segment's blocks are shared: nothing to compare on one core.
  if (!pinned(2)) GTEST_SKIP() << "the comparison " << fewer_cores_than(2);
  TempDir one, two, all;
  const std::string run = std::string(RSMC_EXE) + " --trajectories 20100 --segment-size 10000";
  const RunResult a = run_in(one.path(), on_one_core() + run);
  ASSERT_EQ(a.status, 0);
  EXPECT_SAME_BYTES(a.out, progress_lines(2));
  for (const auto& [dir, command] : {std::pair{&two, *pinned(2) + run}, std::pair{&all, run}}) {
    SCOPED_TRACE(command);
    const RunResult b = run_in(dir->path(), command);
    EXPECT_EQ(b.status, 0);
    EXPECT_SAME_BYTES(b.out, a.out);
    for (const char* name : kResultNames) EXPECT_SAME_BYTES(read_file(*dir / name), read_file(one / name)) << name;
  }
}

// RUN ended by SIGKILL at its Nth call of SYSCALL, which strace counts thread by thread: on one
// core one thread adds the segments and writes the checkpoints, each renamed with rename after
// its segment is added; the result files' temporary files alone are reserved with fallocate.
std::string killed_at(const std::string& syscall, int n, const std::string& run) {
  return "export ASAN_OPTIONS=detect_leaks=0; " + on_one_core() + "strace -f -qq -o /dev/null -e inject=" + syscall +
         ":signal=KILL:when=" + std::to_string(n) + " " + run;
}

// A linear model not of the system's form: damped, two noises, a switch each way.
const std::string kDampedModel =
    "components = [\"x\", \"v\"]\nstructures = [\"on\", \"off\"]\nnoises = 2\n[dynamics]\n"
    "drift = [[0.0, 1.0], [-1.0, -0.5]]\nnoise = [[0.1, 0.0], [0.0, 0.3]]\n[dynamics.off]\nfactor = 0.0\n"
    "[[switch]]\nfrom = 1\nto = 2\na = 0.5\nd = 1.0\n[[switch]]\nfrom = 2\nto = 1\nc = 0.3\n";

// --threads says how many threads simulate, and changes no byte: the files, the record among them,
// and the progress lines are those of a run on any other number of threads.
TEST(Program, ThreadsAskedForChangeNoByte) {
  for (const char* options : {" --tables", " --tables --engine fast", " --model m.toml --scheme exact"}) {
    SCOPED_TRACE(options);
    const std::string run = std::string(RSMC_EXE) + " --trajectories 20100 --segment-size 7000" + options;
    TempDir reference;
    write_file(reference / "m.toml", kDampedModel);
    const RunResult r = run_in(reference.path(), run);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* threads : {" --threads 1", " --threads 3", " --threads=64"}) {
      SCOPED_TRACE(threads);
      TempDir dir;
      write_file(dir / "m.toml", kDampedModel);
      const RunResult t = run_in(dir.path(), run + threads);
      ASSERT_EQ(t.status, 0) << t.err;
      EXPECT_SAME_BYTES(t.out, r.out);
      for (const auto& entry : fs::directory_iterator(reference.path()))
        EXPECT_SAME_BYTES(read_file(dir / entry.path().filename()), read_file(entry.path())) << entry.path().filename();
    }
  }
  // The threads are those asked for, on one core as on many: the run's own threads are the
  // clones strace sees beside those of one thread (a sanitizer's runtime starts one of its own).
  TempDir dir;
  const auto clones = [&](const std::string& threads) {
    run_in(dir.path(), on_one_core() + "strace -f -qq -e trace=clone,clone3 -o trace " + kShortRun + threads);
    const std::string trace = read_file(dir / "trace");
    return std::count(trace.begin(), trace.end(), '\n');
  };
  const auto alone = clones("");
  EXPECT_EQ(clones(" --threads 5") - alone, 4);
  EXPECT_EQ(clones(" --threads 1"), alone);
}

// The exact scheme's bytes are the same on one core and on processors without AVX-512 or AVX2,
// whose forms of the quiet trajectories' lanes and of the moments' sums give way to the others:
// the system's model, with its tables and without, and a damped one, without switching.
TEST(Program, TheExactSchemeWritesTheSameBytesOnAnyProcessor) {
  const char* const names[] = {"moments.csv", "densities.csv", "1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "6eplk.dat"};
  TempDir models;
  write_file(models / "still.toml", "law = []\n");
  write_file(models / "damped.toml", "switch = []\n" + kDampedModel.substr(0, kDampedModel.find("[[switch]]")));
  for (const char* model : {"still.toml --tables", "still.toml", "damped.toml"}) {
    SCOPED_TRACE(model);
    const std::string run = std::string(RSMC_EXE) + " --scheme exact --step 0.1 --trajectories 5000 --model " +
                            (models / model).string();
    TempDir reference;
    const RunResult r = run_in(reference.path(), run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<RunCase> cases = {{"on one core", on_one_core() + run}};
    for (RunCase& c : on_other_processors(run)) cases.push_back(std::move(c));
    expect_the_same_run(cases, reference.path(), r.out, names);
  }
}

// Under the exact scheme the system's model writes what it writes under Euler's: the six files,
// and its tables (in the general model's form) only with --tables, the six files' bytes the same
// either way (without the tables only the components the six files need are simulated), and the
// record says which. A model of another form writes its tables always.
TEST(Program, TheSystemsModelUnderTheExactSchemeWritesItsTablesOnlyWhenAsked) {
  TempDir models;
  write_file(models / "damped.toml", kDampedModel);
  for (const char* engine : {"system", "fast"})
    for (const char* options : {" --step 0.1 --switching candidate", " --step 0.05 --stream 3"}) {
      SCOPED_TRACE(std::string(engine) + options);
      const std::string run = std::string(RSMC_EXE) + " --scheme exact --trajectories 3000 --segment-size 1100 --engine " + engine + options;
      TempDir plain, tables, general;
      const RunResult p = run_in(plain.path(), run);
      const RunResult t = run_in(tables.path(), run + " --tables");
      const RunResult g = run_in(general.path(), run + " --model " + (models / "damped.toml").string());
      ASSERT_EQ(p.status, 0) << p.err;
      ASSERT_EQ(t.status, 0) << t.err;
      ASSERT_EQ(g.status, 0) << g.err;
      EXPECT_SAME_BYTES(p.out, t.out);
      std::set<std::string> written;
      for (const auto& e : fs::directory_iterator(plain.path())) written.insert(e.path().filename().string());
      EXPECT_EQ(written, std::set<std::string>(std::begin(kShortRunNames), std::end(kShortRunNames)));
      for (const char* name : kResultNames) EXPECT_SAME_BYTES(read_file(plain / name), read_file(tables / name)) << name;
      const std::string record = read_file(plain / "run.toml");
      EXPECT_THAT(record, HasSubstr("\ntables = false\n"));
      EXPECT_THAT(record, Not(HasSubstr("moments.csv")));
      EXPECT_THAT(record, Not(HasSubstr("[model.densities]")));
      EXPECT_THAT(read_file(tables / "run.toml"), HasSubstr("\ntables = true\n"));
      EXPECT_THAT(read_file(tables / "moments.csv"), StartsWith("t,slot,"));
      EXPECT_TRUE(fs::exists(tables / "densities.csv"));
      EXPECT_TRUE(fs::exists(general / "moments.csv"));
      EXPECT_TRUE(fs::exists(general / "densities.csv"));
      EXPECT_THAT(read_file(general / "run.toml"), HasSubstr("\ntables = true\n"));
    }
}

// The C library picks its exponential, logarithm, sine and cosine by the processor, and its forms
// for processors with and without fused multiply-add round apart in rare cases; the program's own
// do not. So runs with the tables and switching write the same bytes when the library is told the
// processor has no FMA (the program's own vector forms stay those of this processor), and on an
// emulated processor without it: the system's model, and a model file with a forcing and a law
// that changes in time under both schemes.
TEST(Program, TablesWithSwitchingWriteTheSameBytesWhateverFormsTheCLibraryPicks) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the C library's forms are chosen so on x86-64";
#else
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "without FMA the C library takes the same forms either way";
  const char* const names[] = {"1emd.dat", "2emd.dat", "3epl.dat",    "4ep1.dat",      "5ep2.dat",
                               "6eplk.dat", "moments.csv", "densities.csv", "run.toml"};
  const std::string model = " --model " + std::string(RSMC_SOURCE_DIR) + "/examples/damped-failure.toml --tables";
  struct Case {
    const char* name;
    std::string options;
    bool emulated;  // also under the emulator, which takes some twenty times as long
  };
  const Case cases[] = {
      {"the system's model", " --tables --trajectories 200000", false},
      {"the system's model, fewer trajectories", " --tables --trajectories 20000", true},
      {"a model file under Euler's scheme", model + " --trajectories 20000", true},
      {"a model file under the exact scheme", model + " --scheme exact --trajectories 50000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = RSMC_EXE + c.options;
    TempDir reference;
    const RunResult r = run_in(reference.path(), run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<RunCase> others = {
        {"with the C library's forms for processors without FMA", "GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2,-FMA4 " + run}};
    if (c.emulated)
      for (RunCase& o : on_other_processors(run)) others.push_back(std::move(o));
    expect_the_same_run(others, reference.path(), r.out, names);
  }
#endif
}

// A run stopped by SIGKILL after a checkpoint and started again with the same options writes the
// bytes of a run never interrupted; the resumed run says how many segments it found added, and
// simulates only the others.
TEST(Program, AResumedRunWritesTheBytesOfOneNeverInterrupted) {
  // The system's model, and a linear model of another form under the exact scheme.
  for (const char* model : {"", " --model m.toml --scheme exact"})
  for (const char* engine : {"system", "fast"}) {
  SCOPED_TRACE(std::string(engine) + model);
  const std::string run = std::string(RSMC_EXE) + " --trajectories 25000 --segment-size 10000 --tables --checkpoint ck --checkpoint-every 0" + model + " --engine " + engine;
  TempDir whole, stopped;
  write_file(whole / "m.toml", kDampedModel);
  write_file(stopped / "m.toml", kDampedModel);
  const RunResult reference = run_in(whole.path(), run);
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_SAME_BYTES(reference.out, progress_lines(2));
  // Killed as it renames its second checkpoint: the first segment is in the checkpoint, two are left.
  const RunResult killed = run_in(stopped.path(), killed_at("rename", 2, run));
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(stopped / "1emd.dat"));
  const RunResult resumed = run_in(stopped.path(), run);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.err, testing::MatchesRegex("rsmc: --checkpoint ck: resumed with [12] of 3 segments added\n"));
  EXPECT_SAME_BYTES(resumed.out, reference.out);
  for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv",
                           "densities.csv", "run.toml", "ck"})
    EXPECT_SAME_BYTES(read_file(stopped / name), read_file(whole / name)) << name;
  }
}

// CHECKPOINT with its line that begins with KEY replaced by LINE (none if empty), and its digest
// made anew: a file that only that line sets apart.
std::string with_line(std::string checkpoint, std::string_view key, const std::string& line) {
  const std::size_t at = checkpoint.find("\n" + std::string(key)) + 1;
  checkpoint.replace(at, checkpoint.find('\n', at) + 1 - at, line.empty() ? "" : line + "\n");
  checkpoint.resize(checkpoint.size() - 8);
  const std::uint64_t h = digest(checkpoint);
  for (int i = 0; i < 8; ++i) checkpoint += static_cast<char>(h >> (8 * i) & 0xFF);
  return checkpoint;
}

// A checkpoint of another run, or one damaged, is refused before anything is touched.
TEST(Program, CheckpointsOfOtherRunsAreRefused) {
  TempDir dir;
  ASSERT_EQ(run_in(dir.path(), kShortRun + " --checkpoint ck --output .").status, 0);
  const std::string checkpoint = read_file(dir / "ck");
  write_file(dir / "law.toml", "law = []\n");
  struct Case {
    const char* what;
    std::string arguments;
    std::string (*damage)(std::string);  // what becomes of the checkpoint first, if anything
    std::string err;                     // after "rsmc: --checkpoint ck: "
  };
  const std::string this_build = "this is rsmc build " + std::string(build_id());
  // The line as it is gives the file as it is: the changed files differ in that line alone.
  ASSERT_SAME_BYTES(with_line(checkpoint, "build = ", "build = \"" + std::string(build_id()) + "\""), checkpoint);
  const Case cases[] = {
      {"other options", " --stream 1", nullptr, "written by other options: stream = 0 where this run has stream = 1"},
      {"the other engine", " --engine fast", nullptr,
       "written by other options: engine = \"system\" where this run has engine = \"fast\""},
      {"another model", " --model law.toml", nullptr,
       "written for another model: [model.initial] where this run has switch = []"},
      {"another version", "", [](std::string c) {
         c[c.find("version = \"") + 11] = '0';
         return c;
       },
       "written by rsmc with version = \"0.0.0\", this is rsmc 1.0.0"},
      // Sums of the same options from a build that may simulate other numbers.
      {"another build", "", [](std::string c) { return with_line(c, "build = ", "build = \"1111111111111111111111111111111111111111\""); },
       "written by rsmc build 1111111111111111111111111111111111111111, " + this_build},
      {"a build from before builds were named", "", [](std::string c) { return with_line(c, "build = ", ""); },
       "written by rsmc of a build that names none, " + this_build},
      {"cut short", "", [](std::string c) { return c.substr(0, c.size() - 100); }, "corrupt or cut short"},
      {"a changed byte", "", [](std::string c) {
         c[c.size() / 2] ^= 1;
         return c;
       },
       "corrupt or cut short"},
      {"another program's file", "", [](std::string) { return std::string("[run]\nsteps = 3\n"); },
       "not a checkpoint of rsmc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run;
    write_file(run / "ck", c.damage ? c.damage(checkpoint) : checkpoint);
    fs::copy_file(dir / "law.toml", run / "law.toml");
    const std::string before = read_file(run / "ck");
    const RunResult r = run_in(run.path(), kShortRun + " --checkpoint ck --output ." + c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rsmc: --checkpoint ck: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_SAME_BYTES(read_file(run / "ck"), before);
    EXPECT_FALSE(fs::exists(run / "1emd.dat"));
    EXPECT_FALSE(fs::exists(run / "ck.lock"));
  }
}

// The names in DIR, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A run of two segments with a checkpoint after each, in CHECKPOINT.
std::string checkpointed_run(const std::string& checkpoint = "ck") {
  return kShortRun + " --segment-size 10000 --checkpoint-every 0 --checkpoint " + checkpoint;
}

// The temporary file of a checkpoint that a killed run left goes with the next run that keeps that
// checkpoint, and nothing that only looks like one.
TEST(Program, TheTemporaryCheckpointOfAKilledRunIsRemovedByTheNext) {
  TempDir dir;
  // Killed as it renames its first checkpoint: the temporary file is complete, the name not there.
  EXPECT_EQ(run_in(dir.path(), killed_at("rename", 1, checkpointed_run())).status, 128 + SIGKILL);
  ASSERT_FALSE(fs::exists(dir / "ck"));
  std::vector<std::string> left;
  for (const std::string& name : names_in(dir.path()))
    if (name.starts_with(".ck.tmp-")) left.push_back(name);
  ASSERT_EQ(left.size(), 1u);
  // Another checkpoint's, other suffixes, a directory.
  const std::vector<std::string> alike = {".ck2.tmp-1", ".ck.tmp-1x", ".ck.tmp-", "ck.tmp-1", ".c.tmp-1", "x.ck.tmp-1"};
  for (const std::string& name : alike) write_file(dir / name, "keep\n");
  fs::create_directory(dir / ".ck.tmp-2");
  const RunResult r = run_in(dir.path(), checkpointed_run());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir / left[0]));
  for (const std::string& name : alike) EXPECT_EQ(read_file(dir / name), "keep\n") << name;
  EXPECT_TRUE(fs::is_directory(dir / ".ck.tmp-2"));
  EXPECT_TRUE(fs::is_regular_file(dir / "ck"));
  EXPECT_FALSE(fs::exists(dir / "ck.lock"));
}

// Two runs never keep one checkpoint: a second one, started while the first holds it, is refused
// at once with the status of a busy directory and one line, touching nothing, whether it names the
// checkpoint or a link to it; the first finishes as if alone.
TEST(Program, OneRunAtATimeKeepsACheckpoint) {
  for (const char* name : {"ck", "link"}) {
    SCOPED_TRACE(name);
    TempDir home;
    fs::create_directory(home / "first");
    fs::create_directory(home / "second");
    fs::create_symlink("ck", home / "link");
    // The first run waits 3 s once it holds the checkpoint's lock, its second flock after the
    // directory's; the second starts after 1 s, into a directory of its own.
    const RunResult r = run_in(home.path(),
        "export ASAN_OPTIONS=detect_leaks=0; "  // the leak check cannot run under strace
        "{ " + on_one_core() + "strace -f -qq -o /dev/null -e inject=flock:delay_exit=3000000:when=2 " + kShortRun +
        " --checkpoint ck --output first >/dev/null 2>first.err & sleep 1; " + kShortRun + " --checkpoint " + name +
        " --output second; s=$?; wait $! || s=99; exit $s; }");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, std::string("rsmc: --checkpoint ") + name + ": another run is keeping this checkpoint; nothing was done\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(home / "first.err"), "");
    EXPECT_EQ(names_in(home / "second"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(home / "first" / "1emd.dat"));
    EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"ck", "first", "first.err", "link", "second"}));
  }
}

// A checkpoint reached through a symbolic link is written where the link points, replaced there
// with its owner and mode kept, the link left as it is; a dangling link gets its target. So is a
// checkpoint named directly. The first run is killed after its first checkpoint, whose owner and
// mode are then changed, and the second resumes it and replaces it.
TEST(Program, ACheckpointThroughALinkIsReplacedWhereItPoints) {
  TempDir whole;
  ASSERT_EQ(run_in(whole.path(), checkpointed_run()).status, 0);
  const std::string reference = read_file(whole / "ck");
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // name, where it points ("/": from the directory)
    const char* checkpoint;
  };
  const Case cases[] = {
      {"a dangling link", {{"ck", "store/real.ck"}}, "ck"},
      {"a link to a link", {{"ck", "other"}, {"other", "store/real.ck"}}, "ck"},
      {"an absolute link", {{"ck", "/store/real.ck"}}, "ck"},
      {"a link in another directory", {{"store/ck", "real.ck"}}, "store/ck"},
      {"no link", {}, "store/real.ck"},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "store");
    for (const auto& [name, to] : c.links)
      fs::create_symlink(to[0] == '/' ? (dir / (to + 1)).string() : to, dir / name);
    const std::string run = checkpointed_run(c.checkpoint);
    EXPECT_EQ(run_in(dir.path(), killed_at("rename", 2, run)).status, 128 + SIGKILL);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "store/real.ck")));
    chmod((dir / "store/real.ck").c_str(), 0604);
    if (root) {
      ASSERT_EQ(chown((dir / "store/real.ck").c_str(), 65534, 65534), 0);
    }
    const RunResult r = run_in(dir.path(), run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string("rsmc: --checkpoint ") + c.checkpoint + ": resumed with 1 of 2 segments added\n");
    EXPECT_SAME_BYTES(read_file(dir / "store/real.ck"), reference);
    struct stat st;
    ASSERT_EQ(lstat((dir / "store/real.ck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    for (const auto& [name, to] : c.links) {
      ASSERT_TRUE(fs::is_symlink(dir / name)) << name;
      EXPECT_EQ(fs::read_symlink(dir / name), to[0] == '/' ? dir / (to + 1) : fs::path(to)) << name;
    }
    std::vector<std::string> store = {"real.ck"};
    for (const auto& [name, to] : c.links)
      if (std::string_view(name).starts_with("store/")) store.push_back(name + 6);
    std::sort(store.begin(), store.end());
    EXPECT_EQ(names_in(dir / "store"), store);
  }
  if (!root) GTEST_SKIP() << "the owner kept: needs root to give the checkpoint another owner; the rest ran";
}

// mpirun as root needs its consent; the leak check of a sanitizer build cannot see MPI's own.
const std::string kMpirun =
    "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 ASAN_OPTIONS=detect_leaks=0 mpirun --oversubscribe ";

// The same bytes on any number of ranks: three segments, the last partial, so that with three ranks
// each simulates one.
TEST(ProgramMpi, AnyNumberOfRanksWritesTheBytesOfOneProcess) {
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing";
#else
  // The system's model, a linear model of another form, and that model under the exact scheme.
  const std::string& damped = kDampedModel;
  for (const char* model : {"", " --model m.toml", " --model m.toml --scheme exact"})
  for (const char* engine : {" --engine system", " --engine fast"}) {
  SCOPED_TRACE(std::string(model) + engine);
  const std::string options = std::string(" --trajectories 20100 --segment-size 10000 --tables") + model + engine;
  TempDir reference;
  write_file(reference / "m.toml", damped);
  const RunResult r = run_in(reference.path(), std::string(RSMC_EXE) + options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_BYTES(r.out, progress_lines(2));
  // One rank is the loop of rsmc itself; two and three share the segments out.
  for (const int ranks : {2, 3}) {
    SCOPED_TRACE(ranks);
    TempDir dir;
    write_file(dir / "m.toml", damped);
    // Two ranks on one thread each, as on cores of their own: the threads change no byte either.
    const RunResult m = run_in(dir.path(), kMpirun + "-n " + std::to_string(ranks) + " " + RSMC_MPI_EXE + options +
                                               (ranks == 2 ? " --threads 1" : ""));
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_SAME_BYTES(m.out, r.out);
    for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv",
                             "densities.csv"})
      EXPECT_SAME_BYTES(read_file(dir / name), read_file(reference / name)) << name;
    EXPECT_THAT(read_file(dir / "run.toml"), testing::HasSubstr("\nranks = " + std::to_string(ranks) + "\n"));
  }
  }
#endif
}

// Each rank runs on a stack of the program's own size too: under a stack limit far below what
// mpirun itself needs, given to the ranks alone, the ranks write the bytes of one process.
TEST(ProgramMpi, RanksUnderASmallStackLimitWriteTheBytesOfOneProcess) {
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing";
#else
  const std::string options = " --trajectories 20000 --tables";
  TempDir reference;
  const RunResult r = run_in(reference.path(), std::string(RSMC_EXE) + options);
  ASSERT_EQ(r.status, 0) << r.err;
  TempDir dir;
  const RunResult m =
      run_in(dir.path(), kMpirun + "-n 2 sh -c 'ulimit -s 32; exec " + RSMC_MPI_EXE + options + "'");
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_SAME_BYTES(m.out, r.out);
  for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv",
                           "densities.csv"})
    EXPECT_SAME_BYTES(read_file(dir / name), read_file(reference / name)) << name;
#endif
}

// A progress line every 10^4 trajectories up to 10^7 (1000 lines), and past that every round
// interval that keeps them to 1000, on each engine's loops and on the ranks of rsmc-mpi; the record
// names the interval. A grid of ten steps keeps the runs short.
TEST(ProgramProgress, AThousandLinesAtMostWhateverTheRunsSize) {
  struct Case {
    const char* what;
    std::string command;
    int lines;
    std::int64_t period;
  };
  const std::string exe = std::string(RSMC_EXE) + " --step 0.1 --horizon 1";
  std::vector<Case> cases = {
      {"fast, 10^7", exe + " --engine fast --trajectories 10000000", 1000, 10000},
      {"fast, 10^7 + 1", exe + " --engine fast --trajectories 10000001", 500, 20000},
      {"system", exe + " --engine system --trajectories 10000001", 500, 20000},
      {"a linear model of another form", exe + " --model m.toml --engine fast --trajectories 20000001", 400, 50000},
  };
#ifdef RSMC_MPI_EXE
  cases.push_back({"rsmc-mpi on two ranks", kMpirun + "-n 2 " + RSMC_MPI_EXE +
                   " --step 0.1 --horizon 1 --engine fast --trajectories 20000001", 400, 50000});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "m.toml", kDampedModel);
    const RunResult r = run_in(dir.path(), c.command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_BYTES(r.out, progress_lines(c.lines, c.period));
    EXPECT_THAT(read_file(dir / "run.toml"), testing::HasSubstr("\nprogress_every = " + std::to_string(c.period) + "\n"));
  }
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing; the rest ran";
#endif
}

// A failure on any rank ends every rank with a non-zero status, every file as it was: each command
// runs in a directory whose 1emd.dat holds "old".
struct MpiFailure {
  const char* what;
  std::string command;
  int status;
  const char* err;  // the start of standard error
};

void check_mpi_failures(const std::vector<MpiFailure>& cases) {
  for (const MpiFailure& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "1emd.dat", "old\n");
    const RunResult r = run_in(dir.path(), c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_SAME_BYTES(read_file(dir / "1emd.dat"), "old\n");
    EXPECT_FALSE(fs::exists(dir / "2emd.dat"));
  }
}

TEST(ProgramMpi, AFailureAtStartEndsEveryRank) {
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing";
#else
  const std::string run = kMpirun + "-n 2 " + RSMC_MPI_EXE;
  check_mpi_failures({
      {"a bad option", run + " --trajectories 0", 2,
       "rsmc: --trajectories: Value 0 not in range 1 to 1000000000000 (see rsmc --help)\n"},
      {"a result file that is a directory", "mkdir 6eplk.dat && " + run + " --trajectories 20000", 30,
       "simlib: severe (30): open failure, unit 6"},
  });
  // The estimate of a job's time is that of the rank with the most segments (a million
  // trajectories each), on its threads: 10^12 of the system's trajectories take about 12 days on
  // one thread, 3 on each of 4 ranks and under one on each of 16, which then runs (as far as a
  // directory at file 6); one segment of a day's work is no shorter on more ranks.
  const std::string one_thread = " --threads 1 ";
  const std::string busy = "printf '[[law]]\\nfrom = 1\\nto = 2\\nrate = 1e6\\namplitude = 1e6\\n"
                           "[[law]]\\nfrom = 2\\nto = 1\\nrate = 1e6\\namplitude = 1e6\\n' >m.toml && ";
  check_mpi_failures({
      {"10^12 trajectories on 4 ranks", kMpirun + "-n 4 " + RSMC_MPI_EXE + one_thread + "--trajectories 1000000000000", 2,
       "rsmc: the run would take about 2.99 days on 4 ranks of 1 thread each (1000000000000 trajectories of 100 steps, "
       "each drawing about 0.2 switching candidates and at most 0.2 switches), more than a day; --long-run runs it "
       "(see rsmc --help)\n"},
      {"10^12 trajectories on 16 ranks",
       "mkdir 6eplk.dat && " + kMpirun + "-n 16 " + RSMC_MPI_EXE + one_thread + "--trajectories 1000000000000", 30,
       "simlib: severe (30): open failure, unit 6"},
      {"one segment of a million switches a trajectory on 4 ranks",
       busy + kMpirun + "-n 4 " + RSMC_MPI_EXE + one_thread + "--model m.toml", 2,
       "rsmc: the run would take about 44.2 hours on 4 ranks of 1 thread each (1000000 trajectories of 100 steps, "
       "each drawing about 1e+06 switching candidates and at most 1e+06 switches), more than a day; --long-run runs "
       "it (see rsmc --help)\n"},
  });
#endif
}

TEST(ProgramMpi, AFailureDuringTheRunEndsEveryRank) {
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "runs of a million trajectories on one core a rank take too long under the sanitizers";
#else
  // A run on two ranks, and its first segment added (its progress lines are out): with three
  // segments, rank 0 is then busy with the third, long past its checks at the start; with four,
  // rank 1 is busy too, with the second or the fourth (with three, it could be done already,
  // waiting to finish with nothing left to kill). A segment of 250 000 keeps a rank on one core
  // busy for about a third of a second, thirty times the wait between two looks at the progress.
  const auto run = [](const char* trajectories) {
    return kMpirun + "-n 2 " + RSMC_MPI_EXE + " --segment-size 250000 --trajectories " + trajectories + " >progress & m=$!; " +
           "while [ ! -s progress ] && kill -0 $m 2>/dev/null; do sleep 0.01; done; ";
  };
  check_mpi_failures({
      // A directory put at the name of result file 4: rank 0 cannot replace it at the end.
      {"a result file rank 0 cannot replace at the end",
       "{ " + run("750000") + "mkdir 4ep1.dat; touch 4ep1.dat/inside; wait $m; }", 38,
       "simlib: severe (38): error during write, unit 4"},
      // The newest of mpirun's own children, not another test's.
      {"a rank killed", "{ " + run("1000000") + "pkill -KILL -n -P $m; wait $m; }", 128 + SIGKILL, ""},
  });
#endif
}

// Whatever ends the job while rank 0 commits its set, the set is wholly old or wholly new: the
// process that commits it, in a session of its own, is beyond the signals with which mpirun ends
// every rank (SIGTERM or SIGINT, then SIGKILL a while later), and finishes alone. strace holds the
// commit for 3 s before its second exchange, once the first is done; then the job is struck.
TEST(ProgramMpi, TheSetIsCommittedWholeWhateverEndsTheJob) {
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing";
#else
  const std::string exe = RSMC_MPI_EXE;
  const std::pair<const char*, std::string> cases[] = {
      {"SIGTERM to mpirun", "kill -TERM $m"},
      {"SIGINT to mpirun", "kill -INT $m"},
      {"SIGKILL to mpirun", "kill -KILL $m"},
      // This job's rank 1, found by its working directory among every test's ranks.
      {"rank 1 killed", "for p in $(pgrep -f '^" + exe + "'); do [ \"$(readlink /proc/$p/cwd)\" = \"$PWD\" ] && "
                        "tr '\\0' '\\n' </proc/$p/environ | grep -qx OMPI_COMM_WORLD_RANK=1 && kill -KILL $p; done"},
  };
  for (const auto& [what, strike] : cases) {
    SCOPED_TRACE(what);
    TempDir home;
    const fs::path dir = home / "run";
    fs::create_directory(dir);
    give_old_contents(dir);
    const RunResult r = run_in(dir,
        "{ " + kMpirun + "-n 2 strace -f -qq -o /dev/null -e inject=renameat2:delay_enter=3000000:when=2 " + exe +
        " --trajectories 20000 >/dev/null 2>../err & m=$!; "
        "while [ \"$(head -c 3 4ep1.dat)\" = old ] && kill -0 $m 2>/dev/null; do sleep 0.02; done; " + strike +
        "; wait $m; flock . true; }");
    EXPECT_EQ(file_states(dir), "nnnnnn?") << read_file(home / "err");
    EXPECT_THAT(read_file(dir / "run.toml"), testing::HasSubstr("\nranks = 2\n"));
    EXPECT_EQ(others_in(dir), std::vector<std::string>{});
  }
#endif
}

// On a terminal, standard error shows a line of the trajectories done, the rate and the time left,
// rewritten in place and cleared at the end; the progress lines are as ever.
TEST(Program, AStatusLineOnATerminalOnly) {
  TempDir dir;
  // script gives the program a terminal; standard output goes to a file, so the terminal shows
  // standard error alone. The line is due once a second has passed: strace holds the run for 1.2 s
  // after its first progress line, its first write to that file (-P).
  const RunResult r = run_in(dir.path(), "export ASAN_OPTIONS=detect_leaks=0; script -qec '" + on_one_core() +
                                             "strace -f -qq -o /dev/null -P " + (dir / "progress").string() +
                                             " -e inject=write:delay_exit=1200000:when=1 " + RSMC_EXE +
                                             " --trajectories 20000 >progress' /dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::MatchesRegex("(\r[0-9]+ of 20000 trajectories, [0-9.e+]+ a second, [0-9]+ s left"
                                           "\x1B\\[K)+\r\x1B\\[K"));
  EXPECT_SAME_BYTES(read_file(dir / "progress"), progress_lines(2));
}

TEST(Program, UsageNamesTheFilesAndTheStatuses) {
  TempDir dir;
  const std::string usage = run_in(dir.path(), std::string(RSMC_EXE) + " --help").out;
  for (const char* word : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "  9 ",
                           "  30 ", "  47 ", "  38 ", "  28 ", "  408 ", "152", "  41 ", "  4 ", "  3 ", "  2 "})
    EXPECT_THAT(usage, testing::HasSubstr(word));
}

TEST(Program, SimulateScriptPrintsExactlyWhatTheProgramPrints) {
  // The script builds in the source tree's build directory (up to date after the test build) and
  // sends its build messages to standard error.
  TempDir dir;
  const RunResult r = run_in(dir.path(), std::string(RSMC_SOURCE_DIR) + "/scripts/simulate");
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_BYTES(r.out, progress_lines(100));
  expect_complete_files(dir);
}

// What would make the renames at the end fail is found before anything is simulated: directories
// of the kernel's file systems, and files and directories made append-only or immutable.
TEST(Program, NamesTheEndCouldNotReplaceAreFoundAtStart) {
  for (const char* output : {"/proc", "/sys/kernel"}) {
    TempDir dir;
    const RunResult r = run_in(dir.path(), kShortRun + " --output " + output);
    EXPECT_EQ(r.status, 30) << output;
    EXPECT_THAT(r.err, testing::HasSubstr(std::string(", unit 1, file ") + output + "/1emd.dat: the directory is on the kernel's"));
    EXPECT_EQ(r.out, "") << output;
  }

  struct Case {
    const char* flags;
    const char* target;  // in the output directory, "" the directory itself
    int unit;
    const char* reason;
  };
  const Case cases[] = {
      {"+a", "5ep2.dat", 5, "Operation not permitted (the file is append-only or immutable)"},
      {"+a", "", 1, "Operation not permitted (the directory is append-only or immutable)"},
      {"+i", "", 1, "Operation not permitted (the directory is append-only or immutable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.target);
    TempDir home;
    const fs::path dir = home / "run";
    fs::create_directory(dir);
    give_old_contents(dir);
    const fs::path target = *c.target ? dir / c.target : dir;
    if (run_in(home.path(), "chattr " + std::string(c.flags) + " '" + target.string() + "'").status != 0)
      GTEST_SKIP() << "chattr " << c.flags << " does not work here (a file system without the flags, or no right to set them)";
    const RunResult r = run_in(home.path(), kShortRun + " --output run");
    run_in(home.path(), "chattr -a -i '" + target.string() + "'");
    EXPECT_EQ(r.status, 9);
    EXPECT_THAT(r.err, StartsWith(message(9, "permission to access file denied", c.unit, dir / kResultNames[c.unit - 1], c.reason)));
    EXPECT_EQ(file_states(dir), "ooooooo");
    EXPECT_EQ(others_in(dir), std::vector<std::string>{});
  }
}

// A second run into a directory that a run is writing into is refused at once, touching nothing;
// the first writes its whole set.
TEST(Program, OneRunAtATimeInADirectory) {
  TempDir home;
  const fs::path dir = home / "run";
  fs::create_directory(dir);
  give_old_contents(dir);
  // The first run waits 3 s once it holds the lock on the directory; the second starts after 1 s.
  const RunResult r = run_in(home.path(),
      "export ASAN_OPTIONS=detect_leaks=0; "  // the leak check cannot run under strace
      "{ " + on_one_core() + "strace -f -qq -o /dev/null -e inject=flock:delay_exit=3000000:when=1 " + kShortRun +
      " --output run >/dev/null 2>first & sleep 1; " + kShortRun + " --output run; s=$?; wait $! || s=99; exit $s; }");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "rsmc: " + dir.string() + ": another run is writing its results into this directory; nothing was done\n");
  EXPECT_EQ(r.out, "");
  EXPECT_SAME_BYTES(read_file(home / "first"), "");
  EXPECT_EQ(file_states(dir), "nnnnnn?");  // the record names --output
  EXPECT_THAT(read_file(dir / "run.toml"), testing::HasSubstr("\"--output\", \"run\"]"));
  EXPECT_EQ(others_in(dir), std::vector<std::string>{});
}

// A directory another user may write and search but not read cannot be opened to be locked: a
// lock file in it is, and a second run is refused there too, while the first writes its set.
TEST(Program, OneRunAtATimeInADirectoryThatCannotBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  for (const mode_t mode : {mode_t{0333}, mode_t{0733}}) {
    SCOPED_TRACE(mode);
    TempDir home;
    const fs::path dir = home / "run";
    fs::create_directory(dir);
    chmod(dir.c_str(), mode);
    const std::string run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + short_run_for_anyone();
    const RunResult r = run_in(home.path(),
        "export ASAN_OPTIONS=detect_leaks=0; "
        "{ " + on_one_core() + "strace -f -qq -o /dev/null -e inject=flock:delay_exit=3000000:when=1 " + run +
        " --output run >/dev/null 2>first & sleep 1; " + run + " --output run; s=$?; wait $! || s=99; exit $s; }");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "rsmc: " + dir.string() + ": another run is writing its results into this directory; nothing was done\n");
    EXPECT_SAME_BYTES(read_file(home / "first"), "");
    EXPECT_EQ(file_states(dir), "nnnnnn?");
    EXPECT_EQ(others_in(dir), std::vector<std::string>{".rsmc.lock"});
  }
}

// A lock held by another user, who may be no run at all but anyone who may read the directory,
// is named in the refusal with the user's number.
TEST(Program, ALockAnotherUserHoldsIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hold the lock as another user";
  TempDir home;
  const fs::path dir = home / "run";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0755);
  give_old_contents(dir);
  const RunResult r = run_in(home.path(),
      "{ setpriv --reuid=65534 --regid=65534 --clear-groups flock run sleep 3 & sleep 1; " + kShortRun +
      " --output run; s=$?; wait $!; exit $s; }");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "rsmc: " + dir.string() +
                       ": another run is writing its results into this directory (its lock is held by another user, uid "
                       "65534); nothing was done\n");
  EXPECT_EQ(file_states(dir), "ooooooo");
}

TEST(Program, DirectoryInPlaceOfAResultFile) {
  TempDir dir;
  fs::create_directory(dir / "4ep1.dat");
  write_file(dir / "2emd.dat", "old\r\n");
  const RunResult r = run_in(dir.path(), kShortRun);
  EXPECT_EQ(r.status, 30);
  EXPECT_THAT(r.err, StartsWith(message(30, "open failure", 4, dir / "4ep1.dat", "is a directory")));
  EXPECT_EQ(r.out, "");
  // Nothing is created or changed before the end of a run.
  EXPECT_SAME_BYTES(read_file(dir / "2emd.dat"), "old\r\n");
  EXPECT_EQ(others_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "1emd.dat"));
}

TEST(Program, ARemovedWorkingDirectoryIsFoundAtStart) {
  TempDir dir;
  const RunResult r = run_in(dir.path(), std::string("mkdir gone && cd gone && rmdir ../gone && ") + kShortRun);
  EXPECT_EQ(r.status, 30);
  EXPECT_THAT(r.err, StartsWith(message(30, "open failure", 1, dir.path().string() + "/gone (deleted)/1emd.dat",
                                        "No such file or directory")));
}

// A file system that fills up: the temporary files are removed again, and with them the space
// they took. A small file system of its own, in a mount namespace that any user may make.
TEST(Program, AFullFileSystemGets38AndKeepsItsFreeSpace) {
  TempDir home;
  // Prints the run's status, the free space before and after, the names left and file 4's bytes.
  const std::string script =
      "mkdir fs && mount -t tmpfs -o size=48k tmpfs fs && cd fs && echo old > 4ep1.dat && "
      "before=$(df -k --output=avail . | tail -n 1) && { " + kShortRun + " >/dev/null; s=$?; } && "
      "after=$(df -k --output=avail . | tail -n 1) && echo $s $before $after && ls -A && cat 4ep1.dat";
  const RunResult r = run_in(home.path(), "unshare -rm sh -c '" + script + "'");
  if (r.status != 0 && r.err.starts_with("unshare")) GTEST_SKIP() << "no mount namespace here: " << r.err;
  std::istringstream out(r.out);
  int status = 0;
  std::string before, after, listing, contents;
  out >> status >> before >> after >> listing >> contents;
  EXPECT_EQ(status, 38) << r.err;
  EXPECT_EQ(before, after);
  EXPECT_EQ(listing, "4ep1.dat");
  EXPECT_EQ(contents, "old");
  EXPECT_THAT(r.err, testing::MatchesRegex("simlib: severe \\(38\\): error during write, unit [56], file "
                                           ".*/fs/[56]ep.*\\.dat: No space left on device\n(.|\n)*"));
}

// ---------------------------------------------------------------------------------------------
// Segments, checkpoints and the model's start, on both engines and under rsmc-mpi: small runs of
// small segments (--segment-size), held to the run never interrupted and to exact laws.

// The files of a run with --tables and --checkpoint ck, the checkpoint last.
const char* const kCheckpointedRunFiles[] = {"1emd.dat", "2emd.dat",    "3epl.dat",      "4ep1.dat", "5ep2.dat",
                                             "6eplk.dat", "moments.csv", "densities.csv", "run.toml", "ck"};

// A run killed after a checkpoint and started again writes the bytes of the run never
// interrupted, on both engines, however few segments are left: one of two, none (killed at its
// first result file, after the checkpoint of the last segment), or three of four resumed on two
// cores, where the system engine gives each thread whole segments.
TEST(Program, AResumedRunWithOneSegmentLeftOrNoneWritesTheBytesOfOneNeverInterrupted) {
  struct Case {
    const char* what;
    int trajectories;   // in segments of 10000
    const char* call;   // the first run is killed at call N of this
    int n;
    const char* added;  // what the resumed run finds in the checkpoint
    int cores;          // the resumed run's, 0 for all
  };
  const Case cases[] = {
      {"one segment of two left", 20000, "rename", 2, "1 of 2", 0},
      {"every segment in", 20000, "fallocate", 1, "2 of 2", 0},
      {"three of four left, on two cores", 35000, "rename", 2, "1 of 4", 2},
  };
  std::string skipped;
  for (const char* engine : {"system", "fast"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(engine) + ": " + c.what);
      if (c.cores > 0 && !pinned(c.cores)) {
        skipped += std::string(skipped.empty() ? "" : "; ") + engine + ", " + c.what + ": " + fewer_cores_than(c.cores);
        continue;
      }
      const std::string run = std::string(RSMC_EXE) + " --trajectories " + std::to_string(c.trajectories) +
                              " --segment-size 10000 --tables --checkpoint ck --checkpoint-every 0 --engine " + engine;
      TempDir whole, stopped;
      const RunResult reference = run_in(whole.path(), run);
      ASSERT_EQ(reference.status, 0) << reference.err;
      EXPECT_EQ(reference.out, progress_lines(c.trajectories / 10000));
      EXPECT_EQ(run_in(stopped.path(), killed_at(c.call, c.n, run)).status, 128 + SIGKILL);
      ASSERT_TRUE(fs::exists(stopped / "ck"));
      EXPECT_FALSE(fs::exists(stopped / "1emd.dat"));
      const RunResult resumed = run_in(stopped.path(), (c.cores > 0 ? *pinned(c.cores) : "") + run);
      ASSERT_EQ(resumed.status, 0) << resumed.err;
      EXPECT_EQ(resumed.err, std::string("rsmc: --checkpoint ck: resumed with ") + c.added + " segments added\n");
      EXPECT_EQ(resumed.out, reference.out);
      for (const char* name : kCheckpointedRunFiles) EXPECT_SAME_BYTES(read_file(stopped / name), read_file(whole / name)) << name;
    }
  if (!skipped.empty()) GTEST_SKIP() << skipped << "; every other case ran";
}

// rsmc-mpi resumes the checkpoint of rsmc, and rsmc that of rsmc-mpi, with the bytes of the run
// never interrupted: three segments, the last partial. Resumed on two ranks with two segments
// added, rank 1's only segment is in the checkpoint already, and it must send nothing; a rank
// that sent what rank 0 never takes would keep the job from ending, which timeout ends.
TEST(ProgramMpi, EachProgramResumesTheOthersCheckpoint) {
#ifndef RSMC_MPI_EXE
  GTEST_SKIP() << "rsmc-mpi is not built: Open MPI's development files are missing";
#else
  const std::string options = " --trajectories 25000 --segment-size 10000 --tables --checkpoint ck --checkpoint-every 0";
  const std::string mpirun = "timeout -k 5 30 env " + kMpirun;
  struct Case {
    const char* what;
    const char* engine;
    bool written_by_mpi;  // the checkpoint, by rsmc-mpi on RANKS ranks and resumed by rsmc, or the reverse
    int ranks;
    int killed_at;        // the checkpoint at whose rename the first run is killed
  };
  const Case cases[] = {
      {"rsmc's checkpoint of two segments, resumed on two ranks", "system", false, 2, 3},
      {"rsmc's checkpoint of two segments, resumed on two ranks", "fast", false, 2, 3},
      {"rsmc's checkpoint of one segment, resumed on three ranks", "system", false, 3, 2},
      {"the checkpoint of two ranks, one segment in it, resumed by rsmc", "system", true, 2, 2},
      {"the checkpoint of two ranks, one segment in it, resumed by rsmc", "fast", true, 2, 2},
  };
  std::map<std::string, TempDir> references;
  for (const char* engine : {"system", "fast"}) {
    const RunResult r = run_in(references[engine].path(), std::string(RSMC_EXE) + options + " --engine " + engine);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, progress_lines(2));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + ": " + c.what);
    const std::string engine = std::string(" --engine ") + c.engine;
    const std::string rsmc = std::string(RSMC_EXE) + options + engine;
    const std::string mpi = mpirun + "-n " + std::to_string(c.ranks) + " ";
    const std::string kill = "-e inject=rename:signal=KILL:when=" + std::to_string(c.killed_at) + " ";
    TempDir dir;
    // Under mpirun each rank runs under strace; only rank 0 writes the checkpoint.
    const RunResult killed = run_in(dir.path(), c.written_by_mpi
                                                    ? mpi + "strace -f -qq -o /dev/null " + kill + RSMC_MPI_EXE + options + engine
                                                    : killed_at("rename", c.killed_at, rsmc));
    EXPECT_NE(killed.status, 0);
    EXPECT_NE(killed.status, 124) << "the run that was to be killed did not end";
    ASSERT_TRUE(fs::exists(dir / "ck"));
    EXPECT_FALSE(fs::exists(dir / "1emd.dat"));
    const RunResult resumed = run_in(dir.path(), c.written_by_mpi ? rsmc : mpi + RSMC_MPI_EXE + options + engine);
    ASSERT_NE(resumed.status, 124) << "the resumed run did not end";
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err, "rsmc: --checkpoint ck: resumed with " + std::to_string(c.killed_at - 1) + " of 3 segments added\n");
    EXPECT_EQ(resumed.out, progress_lines(2));
    const TempDir& reference = references[c.engine];
    for (const char* name : kCheckpointedRunFiles) {
      if (std::string(name) == "run.toml" && !c.written_by_mpi)
        EXPECT_THAT(read_file(dir / name), testing::HasSubstr("\nranks = " + std::to_string(c.ranks) + "\n"));
      else
        EXPECT_SAME_BYTES(read_file(dir / name), read_file(reference / name)) << name;
    }
  }
#endif
}


// The column NAME of the table ROWS.
std::size_t column_of(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
  const auto at = std::find(rows[0].begin(), rows[0].end(), name);
  EXPECT_NE(at, rows[0].end()) << name;
  return static_cast<std::size_t>(at - rows[0].begin());
}

// Each segment draws numbers of its own, on both engines. At t = 0 a trajectory's Y1 and Y2 are
// independent normals of variance 1 about the model's initial means -0.3 and 0.1, so over 40
// segments of 1000 trajectories the counts n of the histograms' cells follow the cell
// probabilities p of that law. Pearson's X² = Σ (n - Np)²/(Np), over the cells whose expected count
// Np is at least 5 and one bin more for the rest (the other cells and the mass outside [-4, 4)),
// is then χ² with k - 1 degrees of freedom for k bins: mean k - 1 (83 here), standard deviation
// sqrt(2(k - 1)); the bound k - 1 + 6·sqrt(2(k - 1)), 160, is passed with a probability below
// 1e-6 (the runs give 70 to 98). Segments that repeated one another's numbers (a generator keyed
// without the segment, or started at segment 0's state) would make every count 40 times one
// segment's, and X² 40 times that segment's own, near 3300.
TEST(Program, ManySmallSegmentsHaveTheExactInitialLaw) {
  constexpr int kTrajectories = 40000;
  for (const char* engine : {"system", "fast"}) {
    SCOPED_TRACE(engine);
    TempDir dir;
    const RunResult r = run_in(dir.path(), std::string(RSMC_EXE) + " --trajectories 40000 --segment-size 1000 --tables --engine " + engine);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(dir / "densities.csv");
    const std::size_t t = column_of(rows, "t"), slot = column_of(rows, "slot"), component = column_of(rows, "component"),
                      left = column_of(rows, "left"), right = column_of(rows, "right"), density = column_of(rows, "density");
    for (const int k : {1, 2}) {
      SCOPED_TRACE(k == 1 ? "Y1" : "Y2");
      const double mean = k == 1 ? -0.3 : 0.1;
      const auto below = [&](double x) { return 0.5 * std::erfc(-(x - mean) / std::sqrt(2.0)); };
      double x2 = 0.0, rest_n = kTrajectories, rest_np = kTrajectories;
      int bins = 1, cells = 0;
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row[t] != "0" || row[slot] != "all" || row[component] != std::to_string(k)) continue;
        ++cells;
        const double a = std::stod(row[left]), b = std::stod(row[right]);
        const double n = std::stod(row[density]) * kTrajectories * (b - a);
        ASSERT_NEAR(n, std::round(n), 1e-6) << "the count of the cell at " << a;
        const double np = kTrajectories * (below(b) - below(a));
        if (np < 5) continue;
        x2 += (n - np) * (n - np) / np;
        ++bins;
        rest_n -= std::round(n);
        rest_np -= np;
      }
      ASSERT_EQ(cells, 100);
      x2 += (rest_n - rest_np) * (rest_n - rest_np) / rest_np;
      const double degrees = bins - 1;
      EXPECT_LT(x2, degrees + 6 * std::sqrt(2 * degrees));
    }
  }
}

// A model that starts in structure 2 has every trajectory there at t = 0, on both engines:
// P(L = 2) is exactly 1 and the others 0 in 3epl.dat and moments.csv, structure 2's moments and
// densities are those of all trajectories, structure 1's are 0, and the means are near the
// initial law's -0.3 and 0.1 (within 5 of their standard errors, 1/sqrt(20000)). Structure 2 is
// left at the rate 0.1, so some trajectories switch, and the others never do.
TEST(Program, ARunStartingInStructure2HasEveryTrajectoryThereAtTheStart) {
  for (const char* engine : {"system", "fast"}) {
    SCOPED_TRACE(engine);
    TempDir dir;
    write_file(dir / "m.toml", "initial_structure = 2\n");
    const RunResult r = run_in(dir.path(), kShortRun + " --model m.toml --tables --engine " + engine);
    ASSERT_EQ(r.status, 0) << r.err;
    // Files 1, 2, 3: t, then per structure 1, 2, all (the means, then the second moments); t, P1, P2, P3.
    const auto probabilities = file_records(dir / "3epl.dat");
    ASSERT_EQ(probabilities.size(), 11u);
    EXPECT_EQ(probabilities[0][1].value, 0.0);
    EXPECT_EQ(probabilities[0][2].value, 1.0);
    EXPECT_EQ(probabilities[0][3].value, 0.0);
    EXPECT_GT(probabilities[10][1].value, 0.0);  // some have switched by t = 1
    for (int k = 1; k <= 2; ++k) {
      const auto moments = file_records(dir / kResultNames[k - 1]);
      ASSERT_EQ(moments.size(), 11u);
      const std::vector<FileValue>& at0 = moments[0];
      EXPECT_EQ(at0[1].value, 0.0) << k;
      EXPECT_EQ(at0[4].value, 0.0) << k;
      EXPECT_EQ(at0[2].value, at0[3].value) << k;
      EXPECT_EQ(at0[5].value, at0[6].value) << k;
      const double mean = k == 1 ? -0.3 : 0.1;
      EXPECT_NEAR(at0[3].value, mean, 5 / std::sqrt(20000.0)) << k;
      EXPECT_NEAR(at0[6].value, 1 + mean * mean, 5 * std::sqrt(2 / 20000.0)) << k;
    }
    // Files 4, 5, 6: the densities of Y1 in structures 1, 2 and all, t = 0 first after each cell's edge.
    const auto in1 = file_records(dir / "4ep1.dat"), in2 = file_records(dir / "5ep2.dat"), all = file_records(dir / "6eplk.dat");
    ASSERT_EQ(in1.size(), 200u);
    double mass = 0.0;
    for (std::size_t l = 0; l < 200; ++l) {
      EXPECT_EQ(in1[l][1].value, 0.0) << l;
      EXPECT_EQ(in2[l][1].value, all[l][1].value) << l;
      mass += all[l][1].value * 0.08 / 2;  // each cell's density is written at both its edges
    }
    EXPECT_GT(mass, 0.99);

    // moments.csv at t = 0: structure 2's row is the row of all trajectories, 1's and 3's hold 0
    // or, for the moments within a structure, nothing.
    const auto rows = csv_rows(dir / "moments.csv");
    ASSERT_EQ(rows.size(), 1 + 101 * 4u);
    ASSERT_EQ(rows[1][0], "0");
    for (const std::size_t i : {1u, 3u}) {
      const std::vector<std::string>& row = rows[i];
      for (std::size_t f = 2; f < row.size(); ++f) {
        const std::string& name = rows[0][f];
        const bool within = name != "p" && name != "p_se" && name.find("partial") == std::string::npos;
        EXPECT_EQ(row[f], within ? "" : "0") << "structure " << row[1] << ", " << name;
      }
    }
    EXPECT_EQ(rows[2][column_of(rows, "p")], "1");
    EXPECT_EQ(std::vector(rows[2].begin() + 2, rows[2].end()), std::vector(rows[4].begin() + 2, rows[4].end()));
  }
}

// A checkpoint that could not be written is refused when the run starts: status 2 and one line,
// no progress line, nothing simulated and nothing written. Each case runs in a directory that holds
// only what it made; under mpirun, mpirun's own notice of the status follows the line.
struct CheckpointRefusal {
  const char* what;
  const char* checkpoint;       // --checkpoint
  const char* err;              // after "rsmc: --checkpoint CHECKPOINT: "
  void (*setup)(const fs::path& dir) = nullptr;
};

void check_checkpoint_refusals(const std::vector<CheckpointRefusal>& cases, const std::string& run,
                               bool under_mpirun = false) {
  for (const CheckpointRefusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.setup) c.setup(dir.path());
    const auto names = [&] {
      std::vector<std::string> left;
      for (const auto& entry : fs::recursive_directory_iterator(dir.path())) left.push_back(entry.path().string());
      std::sort(left.begin(), left.end());
      return left;
    };
    const std::vector<std::string> before = names();
    const RunResult r = run_in(dir.path(), run + " --checkpoint " + c.checkpoint);
    EXPECT_EQ(r.status, 2);
    const std::string line = std::string("rsmc: --checkpoint ") + c.checkpoint + ": " + c.err + "\n";
    if (under_mpirun)
      EXPECT_THAT(r.err, StartsWith(line));
    else
      EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names(), before);
  }
}

TEST(Program, ACheckpointThatCouldNotBeWrittenIsRefusedAtStart) {
  const std::vector<CheckpointRefusal> cases = {
      {"its directory missing", "nowhere/ck", "nowhere: No such file or directory"},
      {"a directory at its name", "ck", "not a regular file", [](const fs::path& d) { fs::create_directory(d / "ck"); }},
  };
  check_checkpoint_refusals(cases, kShortRun);
#ifdef RSMC_MPI_EXE
  check_checkpoint_refusals(cases, kMpirun + "-n 2 " + RSMC_MPI_EXE + " --trajectories 20000", true);
#else
  GTEST_SKIP() << "the refusals under rsmc-mpi: it is not built; those of rsmc ran";
#endif
}

// The rights of an ordinary user, whom only root can become.
TEST(Program, ACheckpointAnUnprivilegedUserCouldNotWriteIsRefusedAtStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
  check_checkpoint_refusals(
      {
          {"a directory the user may not write", "ro/ck", "ro: Permission denied",
           [](const fs::path& d) {
             fs::create_directory(d / "ro");
             chmod((d / "ro").c_str(), 0755);  // owned by root
           }},
          {"a checkpoint the user may not read", "ck", "Permission denied",
           [](const fs::path& d) {
             write_file(d / "ck", "another's\n");
             chmod((d / "ck").c_str(), 0600);
           }},
      },
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + short_run_for_anyone());
}


// The digest of every file a run left in DIR, by name.
std::map<std::string, std::uint64_t> files_in(const fs::path& dir) {
  std::map<std::string, std::uint64_t> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] != '.') files[e.path().filename().string()] = digest(read_file(e.path()));
  return files;
}

// Under any stack limit a process can be started with, every run of either engine ends as it does
// without one, with its bytes: the run's frames and every thread's are on stacks of the program's
// own size. Below about 20 KiB the dynamic loader itself overflows, before the program begins.
// The limits hold for the threads the shell starts too, so each run has all the suite's cores.
TEST(Program, AnyStackLimitAProcessStartsWithGivesTheBytesOfNone) {
  const std::string models = std::string(RSMC_SOURCE_DIR) + "/examples/";
  const std::vector<std::string> cases = {"",
                                          "--engine fast",
                                          "--tables --segment-size 5000",
                                          "--scheme exact",
                                          "--engine fast --scheme exact",
                                          "--model " + models + "two-noises.toml",
                                          "--model " + models + "three-structures.toml --engine fast"};
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    TempDir free;
    const RunResult unlimited = run_in(free.path(), kShortRun + " " + args);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    for (const char* limit : {"24", "32", "64", "384", "unlimited"}) {
      SCOPED_TRACE(std::string("ulimit -s ") + limit);
      TempDir dir;
      const RunResult r = run_in(dir.path(), "sh -c 'ulimit -s " + std::string(limit) + "; exec " + kShortRun + " " + args + "'");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, unlimited.err);
      EXPECT_EQ(r.out, unlimited.out);
      EXPECT_EQ(files_in(dir.path()), files_in(free.path()));
    }
  }
#ifndef __SANITIZE_ADDRESS__
  // No room for the run's own stack, under a stack limit that does not give it either, is
  // exhausted memory: the run's diagnostic and no file.
  TempDir dir;
  const RunResult r = run_in(dir.path(), "ulimit -s 64; ulimit -v 12288; " + kShortRun);
  EXPECT_EQ(r.status, 41);
  EXPECT_THAT(r.err, StartsWith("simlib: severe (41): insufficient virtual memory\n"));
  EXPECT_TRUE(files_in(dir.path()).empty());
#endif
}

// On its own stack (a stack limit below 8 MiB), the run still holds every signal from the first
// rename to the last: a SIGTERM sent to the process while the first rename is held up (strace's
// delay) waits for the last, so that the set is wholly new, and then ends the run.
TEST(Program, OnItsOwnStackASignalDuringTheRenamesWaitsForTheLast) {
  TempDir dir;
  give_old_contents(dir.path());
  const std::string traced = "strace -f -qq -o /dev/null -e inject=renameat2:delay_enter=3000000:when=1 sh -c "
                             "'echo $$ >.pid; ulimit -s 64; exec " + kShortRun + "'";
  const RunResult r = run_in(dir.path(), "{ " + traced + " & } ; sleep 1.5; kill -TERM $(cat .pid); wait $!");
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(file_states(dir.path()), "nnnnnnn");
}

#ifndef __SANITIZE_ADDRESS__
// The address sanitizer reserves far more address space than any of these limits.

// A short run of the options ARGS under an address-space limit of KIB KiB (none for 0), with PIN
// before the program, in a fresh directory: its status, standard error and files.
struct LimitedRun {
  RunResult r;
  std::map<std::string, std::uint64_t> files;
};
LimitedRun run_limited(const std::string& args, long kib, const std::string& pin) {
  TempDir dir;
  const std::string limit = kib > 0 ? "ulimit -v " + std::to_string(kib) + "; " : "";
  LimitedRun run{run_in(dir.path(), limit + pin + kShortRun + " " + args), {}};
  run.files = files_in(dir.path());
  return run;
}

// The least address-space limit, to 256 KiB, under which the run of ARGS on one core ends with 0.
long least_limit(const std::string& args) {
  long fails = 4096, runs = 1 << 21;
  while (runs - fails > 256) {
    const long mid = (fails + runs) / 2;
    (run_limited(args, mid, on_one_core()).r.status == 0 ? runs : fails) = mid;
  }
  return runs;
}

const std::string kTwoNoises = "--model " + std::string(RSMC_SOURCE_DIR) + "/examples/two-noises.toml";
const std::vector<std::string> kMemoryCases = {"", "--engine fast", "--tables", "--segment-size 1000", kTwoNoises,
                                               kTwoNoises + " --engine fast"};

// Under any address-space limit, on every core the suite has, a run ends with 0 and the bytes of
// an unlimited run, or with the diagnostic of exhausted memory: never with the library's words
// or a signal. The limits lie around what the run needs on one core, measured here, in steps of
// 1 MiB below and above it, and of 8 MiB (a thread's stack) further on.
TEST(Program, UnderAnyAddressSpaceLimitARunEndsWithItsBytesOr41) {
  for (const std::string& args : kMemoryCases) {
    SCOPED_TRACE(args);
    const LimitedRun free = run_limited(args, 0, "");
    ASSERT_EQ(free.r.status, 0);
    const long need = least_limit(args);
    std::vector<long> limits;
    for (long k = -6; k <= 6; ++k) limits.push_back(need + k * 1024);
    for (long k = 1; k <= 12; ++k) limits.push_back(need + k * 8192 + 512);
    for (const long kib : limits) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      const LimitedRun run = run_limited(args, kib, "");
      if (run.r.status == 0) {
        EXPECT_EQ(run.files, free.files);
        EXPECT_EQ(run.r.out, free.r.out);
      } else {
        EXPECT_EQ(run.r.status, 41);
        EXPECT_THAT(run.r.err, StartsWith("simlib: severe (41): insufficient virtual memory\n"));
        EXPECT_TRUE(run.files.empty());
      }
    }
  }
}

// Threads that cannot have their memory are fewer threads: under the limit one thread needs, a
// run on many cores finishes with the bytes of a run on one. The attempts for more threads that
// failed may leave the allocator's heap a few pages larger than a fresh process's, so the limit
// is the one thread's need plus 64 KiB, far less than any thread's buffers or stack.
TEST(Program, ManyThreadsUnderALimitThatFitsOneFinishWithItsBytes) {
  const int cores = static_cast<int>(allowed_cores().size());
  if (cores < 2) GTEST_SKIP() << fewer_cores_than(2);
  const std::string many = pinned(cores).value();
  for (const std::string& args : {std::string(), kTwoNoises, kTwoNoises + " --engine fast"}) {
    SCOPED_TRACE(args);
    const LimitedRun one = run_limited(args, 0, on_one_core());
    ASSERT_EQ(one.r.status, 0);
    const long need = least_limit(args);
    const LimitedRun run = run_limited(args, need + 64, many);
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(run.files, one.files);
  }
}
#endif

}  // namespace
}  // namespace rsmc::test
