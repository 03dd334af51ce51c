#include "output/result_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "output/diagnostics.h"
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

TEST_F(ResultFiles, FirstRecordCutsTheOldContentsOff) {
  write_file("4ep1.dat", std::string(50000, 'x'));
  write_file("2emd.dat", "old contents\r\n");
  open_result_files();
  EXPECT_EQ(read_file("4ep1.dat").size(), 50000u);  // untouched until written
  write_record(4, "first\r\n");
  EXPECT_EQ(read_file("4ep1.dat"), "first\r\n");
  write_record(4, "second\r\n");
  close_result_files();
  EXPECT_EQ(read_file("4ep1.dat"), "first\r\nsecond\r\n");
  EXPECT_EQ(read_file("2emd.dat"), "old contents\r\n");  // never written: as it was
  EXPECT_TRUE(fs::exists("6eplk.dat"));
  EXPECT_EQ(fs::file_size("6eplk.dat"), 0u);
}

TEST_F(ResultFiles, RunEndingEarlyLeavesTheFilesAsOpened) {
  write_file("3epl.dat", "kept\r\n");
  EXPECT_EXIT(
      {
        open_result_files();
        subscript_fail(2, 1, "Y", 5, 4);
      },
      testing::ExitedWithCode(408 % 256), testing::_);
  EXPECT_EQ(read_file("3epl.dat"), "kept\r\n");
  for (const char* name : {"1emd.dat", "2emd.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"})
    EXPECT_EQ(fs::file_size(name), 0u) << name;
}

TEST_F(ResultFiles, DiagnosticWritesOutWhatTheFilesHold) {
  EXPECT_EXIT(
      {
        open_result_files();
        write_record(5, "header\r\n");
        write_record(5, "buffered\r\n");
        subscript_fail(2, 1, "Y", 5, 4);
      },
      testing::ExitedWithCode(408 % 256), testing::_);
  EXPECT_EQ(read_file("5ep2.dat"), "header\r\nbuffered\r\n");
}

TEST_F(ResultFiles, CloseThatFailsEndsTheRunWith28) {
  // The descriptor of file 3 is closed behind the program's back, so that its close fails.
  const std::string path = (dir_.path() / "3epl.dat").string();
  EXPECT_EXIT(
      {
        open_result_files();
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
          std::error_code ec;
          if (fs::read_symlink(entry.path(), ec) == path) close(std::stoi(entry.path().filename()));
        }
        close_result_files();
      },
      testing::ExitedWithCode(28),
      testing::StartsWith("simlib: severe (28): CLOSE error, unit 3, file " + path + "\n"));
  EXPECT_TRUE(fs::exists("6eplk.dat"));
}

}  // namespace
}  // namespace rsmc::test
