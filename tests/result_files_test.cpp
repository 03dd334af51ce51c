#include "output/result_files.h"

#include <gtest/gtest.h>

#include <filesystem>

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

  TempDir dir_;
  fs::path previous_;
};

TEST_F(ResultFiles, OldContentsStayUntilTheFilesAreWrittenThenHoldExactlyTheNewBytes) {
  write_file("4ep1.dat", std::string(50000, 'x'));  // longer than the new contents
  write_file("2emd.dat", "old contents\r\n");
  open_result_files();
  EXPECT_EQ(read_file("4ep1.dat").size(), 50000u);
  EXPECT_EQ(read_file("2emd.dat"), "old contents\r\n");
  EXPECT_EQ(fs::file_size("6eplk.dat"), 0u);  // a missing file is created empty
  const ResultContents contents = {"one\r\n", "", "three\r\n", "four\r\nfour\r\n", "five\r\n", "six\r\n"};
  write_result_files(contents);
  for (int unit = 1; unit <= 6; ++unit) EXPECT_EQ(read_file(kResultNames[unit - 1]), contents[unit - 1]) << unit;
}

TEST_F(ResultFiles, RunEndingEarlyLeavesTheFilesAsOpened) {
  write_file("3epl.dat", "kept\r\n");
  EXPECT_EXIT(
      {
        open_result_files();
        subscript_fail(2, 1, "Y", 5, 4);
      },
      testing::ExitedWithCode(408 % 256), "");
  EXPECT_EQ(read_file("3epl.dat"), "kept\r\n");
  for (const char* name : {"1emd.dat", "2emd.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"})
    EXPECT_EQ(fs::file_size(name), 0u) << name;
}

}  // namespace
}  // namespace rsmc::test
