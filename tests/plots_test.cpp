// The figures drawn from the result files of a short run by plots/draw.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;

const std::string kDraw = std::string(RSMC_SOURCE_DIR) + "/plots/draw";

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& p) {
  const std::string bytes = read_file(p);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

class Plots : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(run_in(run_.path(), RSMC_SHORT_EXE).status, 0); }
  TempDir run_;
};

TEST_F(Plots, DrawsTheThreeFiguresWithoutWarnings) {
  TempDir out;
  const RunResult r = run_in(run_.path(), kDraw + " . '" + out.path().string() + "'");
  EXPECT_EQ(r.status, 0);
  const std::string o = out.path().string();
  EXPECT_EQ(r.err, "plots/draw: wrote " + o + "/probabilities.png, " + o + "/moments.png, " + o +
                       "/densities.png\n");
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{900, 560}, {1200, 900}, {1500, 520}};
  const char* names[] = {"probabilities.png", "moments.png", "densities.png"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(png_size(out / names[i]), sizes[i]) << names[i];
    EXPECT_GT(fs::file_size(out / names[i]), 10000u) << names[i];
  }
}

TEST_F(Plots, MissingOrMalformedFileIsNamed) {
  fs::remove(run_ / "3epl.dat");
  RunResult r = run_in(run_.path(), kDraw);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plots/draw: ./3epl.dat: missing or unreadable\n");
  EXPECT_FALSE(fs::exists(run_ / "probabilities.png"));

  ASSERT_EQ(run_in(run_.path(), RSMC_SHORT_EXE).status, 0);
  const std::string cut = read_file(run_ / "4ep1.dat").substr(0, 5000);
  write_file(run_ / "4ep1.dat", cut);
  r = run_in(run_.path(), kDraw);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plots/draw: ./4ep1.dat: not a result file of this program (200 records of 7 values "
                   "expected after the header)\n");
}

}  // namespace
}  // namespace rsmc::test
