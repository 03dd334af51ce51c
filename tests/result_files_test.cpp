#include "output/result_files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;

// Runs the test body inside a fresh directory, as the program runs inside its working directory.
class ResultFiles : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  // The names in the working directory, sorted.
  static std::vector<std::string> listing(const fs::path& dir = ".") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  fs::path previous_;
};

const ResultContents kContents = {"one\r\n", "", "three\r\n", "four\r\nfour\r\n", "five\r\n", "six\r\n"};

// The six files of the system's run, checked in the working directory.
ResultSet checked() { return check_result_files(".", writing_order(false, false)); }

// Replaces the six files of SET with CONTENTS.
void write(ResultSet& set, const ResultContents& contents) {
  for (int unit = 1; unit <= 6; ++unit) set.bytes(unit) = contents[unit - 1];
  set.write();
}

// The record comes last, once the results and tables it describes are in place; the tables after
// the six files, which they extend.
TEST_F(ResultFiles, TheWritingOrderIsTheResultsThenTheTablesThenTheRecord) {
  const std::vector<std::string> six = {"4ep1.dat", "5ep2.dat", "6eplk.dat", "1emd.dat", "2emd.dat", "3epl.dat"};
  std::vector<std::string> with_tables = six;
  with_tables.insert(with_tables.end(), {"moments.csv", "densities.csv"});
  std::vector<std::string> with_record = six;
  with_record.push_back("run.toml");
  std::vector<std::string> with_both = with_tables;
  with_both.push_back("run.toml");
  EXPECT_EQ(check_result_files(".", writing_order(false, false)).names(), six);
  EXPECT_EQ(check_result_files(".", writing_order(false, true)).names(), with_tables);
  EXPECT_EQ(check_result_files(".", writing_order(true, false)).names(), with_record);
  EXPECT_EQ(check_result_files(".", writing_order(true, true)).names(), with_both);
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(ResultFiles, AFileWithoutItsBytesIsNeverWritten) {
  write_file("run.toml", "old\n");
  EXPECT_DEATH(
      {
        ResultSet set = check_result_files(".", writing_order(true, false));
        for (int unit = 1; unit <= 6; ++unit) set.bytes(unit) = kContents[unit - 1];
        set.write();
      },
      "no bytes for run.toml");
  EXPECT_EQ(listing(), std::vector<std::string>{"run.toml"});
  EXPECT_SAME_BYTES(read_file("run.toml"), "old\n");
}

TEST_F(ResultFiles, NothingChangesBeforeTheEndThenEachFileHoldsExactlyItsNewBytes) {
  write_file("4ep1.dat", std::string(50000, 'x'));  // longer than the new contents
  write_file("2emd.dat", "old contents\r\n");
  chmod("2emd.dat", 0640);
  ResultSet set = checked();
  EXPECT_EQ(listing(), (std::vector<std::string>{"2emd.dat", "4ep1.dat"}));
  EXPECT_EQ(read_file("4ep1.dat").size(), 50000u);
  write(set, kContents);
  for (int unit = 1; unit <= 6; ++unit) EXPECT_SAME_BYTES(read_file(kResultNames[unit - 1]), kContents[unit - 1]) << unit;
  // No temporary file is left; the replaced file keeps its mode, a new one has the usual one.
  EXPECT_EQ(listing().size(), 6u);
  EXPECT_EQ(fs::status("2emd.dat").permissions(), static_cast<fs::perms>(0640));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status("6eplk.dat").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(ResultFiles, ALinkAtAResultNameIsReplacedAndItsTargetKeepsItsBytes) {
  write_file("victim.txt", "victim\r\n");
  write_file("keep.txt", "keep\r\n");
  fs::create_symlink("victim.txt", "1emd.dat");
  fs::create_symlink("nowhere/at/all", "3epl.dat");
  fs::create_hard_link("keep.txt", "5ep2.dat");
  write_file("6eplk.dat", "shared\r\n");
  fs::create_hard_link("6eplk.dat", "2emd.dat");  // one file under two result names
  ResultSet set = checked();
  write(set, kContents);
  EXPECT_SAME_BYTES(read_file("victim.txt"), "victim\r\n");
  EXPECT_SAME_BYTES(read_file("keep.txt"), "keep\r\n");
  for (int unit = 1; unit <= 6; ++unit) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kResultNames[unit - 1]))) << unit;
    EXPECT_SAME_BYTES(read_file(kResultNames[unit - 1]), kContents[unit - 1]) << unit;
  }
}

TEST_F(ResultFiles, ResultsGoToTheDirectoryHeldAtStartWhateverBecameOfTheNames) {
  write_file("3epl.dat", "old\r\n");
  ResultSet set = checked();
  // The old result archived and another removed meanwhile; the directory itself renamed.
  fs::create_directory("archive");
  fs::rename("3epl.dat", "archive/3epl.dat");
  const fs::path moved = dir_.path().string() + "-moved";
  fs::rename(dir_.path(), moved);
  write(set, kContents);
  fs::rename(moved, dir_.path());
  EXPECT_SAME_BYTES(read_file("archive/3epl.dat"), "old\r\n");
  for (int unit = 1; unit <= 6; ++unit) EXPECT_SAME_BYTES(read_file(kResultNames[unit - 1]), kContents[unit - 1]) << unit;
}

TEST_F(ResultFiles, ARunEndingEarlyCreatesNothing) {
  write_file("3epl.dat", "kept\r\n");
  EXPECT_EXIT(
      {
        const ResultSet set = checked();
        subscript_fail(2, 1, "Y", 5, 4);
      },
      testing::ExitedWithCode(408 % 256), "");
  EXPECT_EQ(listing(), std::vector<std::string>{"3epl.dat"});
  EXPECT_SAME_BYTES(read_file("3epl.dat"), "kept\r\n");
}

TEST_F(ResultFiles, AFailureAtTheEndLeavesEveryNameAsItWasAndNoTemporaryFile) {
  write_file("1emd.dat", "old\r\n");
  // Beyond the file-size limit the first file in the writing order (4) fails before any exists.
  const auto beyond_the_limit = [] {
    ResultSet set = checked();
    // As the program does; the limit leaves room for the diagnostic on standard error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = 50000;
    setrlimit(RLIMIT_FSIZE, &limit);
    ResultContents contents = kContents;
    contents[3] = std::string(60000, '4');
    write(set, contents);
  };
  EXPECT_EXIT(beyond_the_limit(),
      testing::ExitedWithCode(38), "error during write, unit 4, file .*/4ep1.dat: File too large");
  EXPECT_EQ(listing(), std::vector<std::string>{"1emd.dat"});
  EXPECT_SAME_BYTES(read_file("1emd.dat"), "old\r\n");
}

// A name that can no longer be replaced when the set is committed, the last in the writing order:
// the names before it are given back their old files, and the new ones are kept beside them.
TEST_F(ResultFiles, ANameThatCannotBeReplacedAtTheEndReplacesNoneAndTheResultsAreKept) {
  write_file("1emd.dat", "old\r\n");
  fs::create_symlink("nowhere", "2emd.dat");
  EXPECT_EXIT(
      {
        ResultSet set = checked();
        fs::create_directory("3epl.dat");
        write_file("3epl.dat/inside", "");
        write(set, kContents);
      },
      testing::ExitedWithCode(38),
      "error during write, unit 3, file (.*)/3epl.dat: is a directory; no result file was replaced; the run's "
      "results are kept in .*/rsmc-results-[0-9]{8}T[0-9]{6}Z-[0-9]+\n");
  const std::vector<std::string> names = listing();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), (std::vector<std::string>{"1emd.dat", "2emd.dat", "3epl.dat"}));
  EXPECT_SAME_BYTES(read_file("1emd.dat"), "old\r\n");
  EXPECT_EQ(fs::read_symlink("2emd.dat"), "nowhere");
  EXPECT_EQ(listing("3epl.dat"), std::vector<std::string>{"inside"});
  const fs::path kept = names[3];
  EXPECT_EQ(listing(kept), (std::vector<std::string>{"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"}));
  for (int unit = 1; unit <= 6; ++unit) EXPECT_SAME_BYTES(read_file(kept / kResultNames[unit - 1]), kContents[unit - 1]) << unit;
}

}  // namespace
}  // namespace rsmc::test
