// The real executable, run in a fresh directory: exit status, standard output and the bytes of
// the six result files, and every way a result file can fail.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

const char* const kNames[6] = {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"};
const std::uintmax_t kSizes[6] = {1150, 1150, 673, 20044, 20045, 20027};

std::string progress_lines(int count) {
  std::string out;
  char line[16];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, "%12d\r\n", 10000 * i);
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
  for (int unit = 0; unit < 6; ++unit) EXPECT_EQ(fs::file_size(dir / kNames[unit]), kSizes[unit]) << kNames[unit];
  for (int unit = 0; unit < 3; ++unit) {
    const std::string bytes = read_file(dir / kNames[unit]);
    const std::size_t first = bytes.find("\r\n") + 2;
    const std::size_t last = bytes.rfind("\r\n", bytes.size() - 3) + 2;
    EXPECT_EQ(bytes.substr(first, 14), "  0.000000E+00") << kNames[unit];
    EXPECT_EQ(bytes.substr(last, 14), "  0.100000E+01") << kNames[unit];
  }
}

TEST(Program, FullRun) {
  TempDir dir;
  write_file(dir / "4ep1.dat", std::string(30000, '#'));  // longer than the new contents
  const RunResult r = run_in(dir.path(), RSMC_EXE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, progress_lines(100));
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
    EXPECT_EQ(digest(read_file(dir / kNames[unit])), expected[unit]) << kNames[unit];
}

TEST(Program, ShortRunsAreIdentical) {
  TempDir a, b;
  const RunResult ra = run_in(a.path(), RSMC_SHORT_EXE);
  const RunResult rb = run_in(b.path(), RSMC_SHORT_EXE);
  EXPECT_EQ(ra.status, 0);
  EXPECT_EQ(ra.out, progress_lines(2));
  EXPECT_EQ(rb.out, ra.out);
  expect_complete_files(a);
  for (const char* name : kNames) EXPECT_EQ(read_file(b / name), read_file(a / name)) << name;
}

TEST(Program, UnwritableStandardOutputCostsNothing) {
  TempDir reference, closed, piped;
  run_in(reference.path(), RSMC_SHORT_EXE);
  // Standard output closed, and a pipe whose reader leaves after the first line.
  EXPECT_EQ(run_in(closed.path(), std::string(RSMC_SHORT_EXE) + " >&-").status, 0);
  const RunResult r = run_in(piped.path(), std::string("bash -c '") + RSMC_SHORT_EXE +
                                               " | head -c 1; exit ${PIPESTATUS[0]}'");
  EXPECT_EQ(r.status, 0);
  for (const TempDir* d : {&closed, &piped})
    for (const char* name : kNames) EXPECT_EQ(read_file(*d / name), read_file(reference / name)) << name;
}

// Runs the short program in DIR as an unprivileged user, from a copy it can execute.
RunResult run_unprivileged(const TempDir& home, const fs::path& dir) {
  const fs::path exe = home / "rsmc_short";
  fs::copy_file(RSMC_SHORT_EXE, exe, fs::copy_options::overwrite_existing);
  chmod(exe.c_str(), 0755);
  return run_in(dir, "setpriv --reuid=65534 --regid=65534 --clear-groups '" + exe.string() + "'");
}

std::string message(int number, const char* text, int unit, const fs::path& file) {
  return "simlib: severe (" + std::to_string(number) + "): " + text + ", unit " +
         std::to_string(unit) + ", file " + file.string() + "\n" +
         "Image              PC        Routine            Line        Source             \n";
}

TEST(Program, ReadOnlyResultFileFailsAtItsFirstWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change to an unprivileged user";
  TempDir dir;
  write_file(dir / "1emd.dat", "old\r\n");
  chmod((dir / "1emd.dat").c_str(), 0444);
  const RunResult r = run_unprivileged(dir, dir.path());
  EXPECT_EQ(r.status, 47);
  EXPECT_THAT(r.err, StartsWith(message(47, "write to READONLY file", 1, dir / "1emd.dat")));
  EXPECT_EQ(r.out, progress_lines(2));  // raised after the simulation
  EXPECT_EQ(read_file(dir / "1emd.dat"), "old\r\n");
  // Files 4 to 6 are written before file 1 and keep what was written.
  for (int unit = 3; unit < 6; ++unit) EXPECT_EQ(fs::file_size(dir / kNames[unit]), kSizes[unit]);
  EXPECT_EQ(fs::file_size(dir / "2emd.dat"), 0u);
}

TEST(Program, UnwritableDirectoryFailsAtOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change to an unprivileged user";
  TempDir home;
  const fs::path dir = home / "locked";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0755);  // owned by root: nobody else may create files in it
  const RunResult r = run_unprivileged(home, dir);
  EXPECT_EQ(r.status, 9);
  EXPECT_THAT(r.err, StartsWith(message(9, "permission to access file denied", 1, dir / "1emd.dat")));
  EXPECT_EQ(r.out, "");
}

TEST(Program, DirectoryInPlaceOfAResultFile) {
  TempDir dir;
  fs::create_directory(dir / "4ep1.dat");
  write_file(dir / "2emd.dat", "old\r\n");
  const RunResult r = run_in(dir.path(), RSMC_SHORT_EXE);
  EXPECT_EQ(r.status, 30);
  EXPECT_THAT(r.err, StartsWith(message(30, "open failure", 4, dir / "4ep1.dat")));
  EXPECT_EQ(r.out, "");
  // Files opened before the failure are left as they were: old contents kept, new ones empty.
  EXPECT_EQ(read_file(dir / "2emd.dat"), "old\r\n");
  EXPECT_EQ(fs::file_size(dir / "1emd.dat"), 0u);
  EXPECT_FALSE(fs::exists(dir / "5ep2.dat"));
}

TEST(Program, FullDeviceFailsTheWrite) {
  TempDir dir;
  fs::create_symlink("/dev/full", dir / "1emd.dat");
  const RunResult r = run_in(dir.path(), RSMC_SHORT_EXE);
  EXPECT_EQ(r.status, 38);
  EXPECT_THAT(r.err, StartsWith(message(38, "error during write", 1, dir / "1emd.dat")));
  for (int unit = 3; unit < 6; ++unit) EXPECT_EQ(fs::file_size(dir / kNames[unit]), kSizes[unit]);
}

}  // namespace
}  // namespace rsmc::test
