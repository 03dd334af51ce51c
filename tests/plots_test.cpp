// The figures drawn from the result files of a short run by plots/draw.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "output/digest.h"
#include "output/e14.h"

#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;

const std::string kDraw = std::string(RSMC_SOURCE_DIR) + "/plots/draw";
const std::string kTables = std::string(RSMC_SOURCE_DIR) + "/plots/tables";

// A record in DIR with the lines BODY and the digests of the result files and tables there, as a
// run that wrote them leaves it.
void write_record(const fs::path& dir, const std::string& body) {
  std::string record = body + "\n[digests]\n";
  for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv"})
    if (fs::exists(dir / name)) record += std::string("\"") + name + "\" = \"" + sha256_hex(read_file(dir / name)) + "\"\n";
  write_file(dir / "run.toml", record);
}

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
  void SetUp() override {
    ASSERT_EQ(run_in(run_.path(), kShortRun).status, 0);
    fs::create_directory(run_ / "tables");
  }
  TempDir run_;
};

// With the run's tables beside the files, the moments' bands are their errors, and it says so.
TEST_F(Plots, DrawsTheThreeFiguresWithoutWarnings) {
  ASSERT_EQ(run_in(run_.path(), kShortRun + " --tables --output tables").status, 0);
  const std::pair<const char*, const char*> cases[] = {
      {".", "the second moments' error bands take Y as normal within a structure (rsmc --tables gives the sample's own)"},
      {"tables", "the moments' error bands are the sample's own, from moments.csv"},
  };
  for (const auto& [dir, bands] : cases) {
    TempDir out;
    const RunResult r = run_in(run_.path(), kDraw + " " + dir + " '" + out.path().string() + "'");
    EXPECT_EQ(r.status, 0);
    const std::string o = out.path().string();
    EXPECT_EQ(r.err, "plots/draw: wrote " + o + "/probabilities.png, " + o + "/moments.png, " + o +
                         "/densities.png\nplots/draw: " + bands + "\n");
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1100, 480}, {1300, 980}, {1500, 600}};
    const char* names[] = {"probabilities.png", "moments.png", "densities.png"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(png_size(out / names[i]), sizes[i]) << names[i];
      EXPECT_GT(fs::file_size(out / names[i]), 10000u) << names[i];
    }
  }
}

// A directory name is data, never gnuplot's code, even one that would run a command and begins
// with -; a link planted at an output name is replaced, and what it points to keeps its bytes.
TEST_F(Plots, AnyNameIsDataAndALinkAtAnOutputIsReplaced) {
  const std::string name = "-r'; system('touch X'); x='";
  const fs::path dir = run_ / name;
  fs::create_directory(dir);
  for (const char* file : kResultNames) fs::copy_file(run_ / file, dir / file);
  fs::copy_file(run_ / "run.toml", dir / "run.toml");
  write_file(run_ / "victim", "victim");
  for (const char* output : {"probabilities.png", "probabilities.txt"}) fs::create_symlink(run_ / "victim", dir / output);
  const std::string quoted = " -- \"" + name + "\"";
  const RunResult draw = run_in(run_.path(), kDraw + quoted);
  EXPECT_EQ(draw.status, 0) << draw.err;
  const RunResult tables = run_in(run_.path(), kTables + quoted + " \"" + name + "\"");
  EXPECT_EQ(tables.status, 0) << tables.err;
  EXPECT_FALSE(fs::exists(run_ / "X"));
  EXPECT_FALSE(fs::exists(dir / "X"));
  EXPECT_SAME_BYTES(read_file(run_ / "victim"), "victim");
  EXPECT_FALSE(fs::is_symlink(dir / "probabilities.png"));
  EXPECT_FALSE(fs::is_symlink(dir / "probabilities.txt"));
  EXPECT_EQ(png_size(dir / "probabilities.png"), (std::pair<std::uint32_t, std::uint32_t>{1100, 480}));
  EXPECT_THAT(read_file(dir / "probabilities.txt"), testing::StartsWith("#"));
}

TEST_F(Plots, MissingOrMalformedFileIsNamed) {
  fs::remove(run_ / "3epl.dat");
  RunResult r = run_in(run_.path(), kDraw);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plots/draw: ./3epl.dat: missing or unreadable\n");
  EXPECT_FALSE(fs::exists(run_ / "probabilities.png"));

  ASSERT_EQ(run_in(run_.path(), kShortRun).status, 0);
  const std::string cut = read_file(run_ / "4ep1.dat").substr(0, 5000);
  write_file(run_ / "4ep1.dat", cut);
  r = run_in(run_.path(), kDraw);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plots/draw: ./4ep1.dat: not a result file of this program (200 records of 7 values "
                   "expected after the header)\n");
}

// The system's run writes no record and leaves an earlier run's record and tables beside its
// files. The scripts know them for another run's by their digests: the record is not read (with a
// warning), the tables are refused, and so is a set whose files come from two runs.
TEST(PlotsRecord, FilesAreReadWithTheirOwnRecordOnly) {
  TempDir dir, out, plain;
  ASSERT_EQ(run_in(dir.path(), kShortRun + " --stream 1 --tables").status, 0);
  const std::string earlier_density = read_file(dir / "4ep1.dat");
  const std::string earlier_record = read_file(dir / "run.toml");
  ASSERT_EQ(run_in(dir.path(), RSMC_EXE).status, 0);
  EXPECT_SAME_BYTES(read_file(dir / "run.toml"), earlier_record);

  const std::string tables = kTables + " . '" + out.path().string() + "'";
  const std::string stale = "plots/tables: warning: ./run.toml is the record of another run than the result files "
                            "beside it: not read\n";
  RunResult r = run_in(dir.path(), tables);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, stale + "plots/tables: ./moments.csv: tables of another run than the result files beside it "
                           "(no record beside them vouches for them)\n");
  EXPECT_TRUE(fs::is_empty(out.path()));

  // Without the tables: the files are read as the system's run, as if no record were there.
  fs::remove(dir / "moments.csv");
  fs::remove(dir / "densities.csv");
  r = run_in(dir.path(), tables);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, stale);
  for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"})
    fs::copy_file(dir / name, plain / name);
  ASSERT_EQ(run_in(plain.path(), kTables + " . .").status, 0);
  for (const char* name : {"probabilities.txt", "moments1.txt", "density.txt"})
    EXPECT_SAME_BYTES(read_file(out / name), read_file(plain / name)) << name;
  r = run_in(dir.path(), kDraw + " . '" + out.path().string() + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, testing::StartsWith("plots/draw: warning: ./run.toml is the record of another run"));

  // One file of the earlier run back among the system's: a set no one run wrote.
  write_file(dir / "4ep1.dat", earlier_density);
  for (const std::string& script : {kTables + " . '" + out.path().string() + "'", kDraw + " . '" + out.path().string() + "'"}) {
    r = run_in(dir.path(), script);
    EXPECT_EQ(r.status, 1) << script;
    EXPECT_THAT(r.err, testing::EndsWith(": ./1emd.dat: of another run than 4ep1.dat beside it (their record run.toml "
                                         "gives it another digest): the set is mixed\n")) << script;
  }
}

// Runs the system's figures never showed: the time axis and the instants from the run's grid, the
// times with the digits the grid needs, a panel for structure 3 when it is entered.
TEST(PlotsOtherRuns, TheFiguresAndTablesFollowTheRunsGrid) {
  struct Case {
    const char* options;
    const char* model;           // the lines added to the system's model, if any
    const char* second_time;     // the second row's t in probabilities.txt
    const char* density_header;  // the start of density.txt
    std::uint32_t probabilities_width;
  };
  const Case cases[] = {
      {"--horizon 3", nullptr, "0.30", "# y f(t=0) err f(t=0.6) err f(t=1.2) err", 1100},
      {"--horizon 0.01 --step 0.0001", nullptr, "0.001", "# y f(t=0) err f(t=0.002) err", 1100},
      {"", "[[switch]]\nfrom = 3\nto = 1\na = 2.0\n", "0.10", "# y f(t=0) err f(t=0.2) err", 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir, out;
    std::string options = c.options;
    if (c.model) {
      const RunResult printed = run_in(dir.path(), kShortRun + " --print-model");
      std::string model = printed.out;
      model.replace(model.find("probabilities = [1.0, 0.0, 0.0]"), 31, "probabilities = [0.0, 0.0, 1.0]");
      write_file(dir / "m.toml", model + c.model);
      options += " --model m.toml";
    }
    ASSERT_EQ(run_in(dir.path(), kShortRun + " " + options).status, 0);
    const RunResult r = run_in(dir.path(), kDraw + " . '" + out.path().string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(png_size(out / "probabilities.png").first, c.probabilities_width);
    ASSERT_EQ(run_in(dir.path(), kTables + " . '" + out.path().string() + "'").status, 0);
    std::istringstream probabilities(read_file(out / "probabilities.txt"));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(probabilities, line);
    EXPECT_THAT(line, testing::StartsWith(std::string(c.second_time) + " "));
    EXPECT_THAT(read_file(out / "density.txt"), testing::StartsWith(c.density_header));
  }
}

// The initial law of Y1 that the figures draw is the record's model's: the probabilities of
// structures 1 and 2 at t = 0, Y1's mean and standard deviation.
TEST(PlotsOtherRuns, TheInitialLawIsTheRecordsModels) {
  TempDir dir;
  write_file(dir / "m.toml", "initial_structure = 2\ninitial_mean = [0.25, 0.0, 0.0, 0.0]\ninitial_sd = [0.5, 1.0, 1.0, 1.0]\n");
  ASSERT_EQ(run_in(dir.path(), kShortRun + " --model m.toml").status, 0);
  ASSERT_EQ(run_in(dir.path(), std::string(RSMC_SOURCE_DIR) + "/plots/result-set read . copy").status, 0);
  EXPECT_EQ(read_file(dir / "copy" / "set"), "record\n20000\n0.01\n1.0\n0.0\n1.0\n0.25\n0.5\ny1 y2\n1 2 3\n"
                                             "2·10^4 trajectories, stream 0, system engine, Euler scheme, entry rule, model m.toml\n");

  // A general model's tables name its components and structures: their errors are read by those
  // names.
  TempDir general, out;
  write_file(general / "m.toml", "components = [\"x\", \"v\"]\nstructures = [\"on\", \"off\"]\n[initial]\n"
                                 "probabilities = [0.5, 0.5]\nsd = [2.0, 1.0]\n[dynamics]\ndrift = [[0.0, 1.0], [-1.0, -0.2]]\n"
                                 "[[switch]]\nfrom = 1\nto = 2\na = 1.0\n");
  ASSERT_EQ(run_in(general.path(), kShortRun + " --model m.toml").status, 0);
  ASSERT_EQ(run_in(general.path(), std::string(RSMC_SOURCE_DIR) + "/plots/result-set read . copy").status, 0);
  EXPECT_EQ(read_file(general / "copy" / "set"), "record\n20000\n0.01\n1.0\n0.5\n0.5\n0.0\n2.0\nx v\non off\n"
                                                 "2·10^4 trajectories, stream 0, system engine, Euler scheme, entry rule, model m.toml\n");
  const RunResult r = run_in(general.path(), kTables + " . '" + out.path().string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(read_file(out / "moments1.txt"), testing::HasSubstr("\n# errors: from moments.csv, the sample's own fourth moments\n"));
}

// A run of a model of one component, or of more than three structures, writes its tables alone:
// the scripts say so rather than that a file is missing, and write nothing.
TEST(PlotsOtherRuns, AModelWithoutTheSixFilesIsNamedForWhatItIs) {
  struct Case {
    const char* sizes;
    const char* said;
  };
  for (const Case c : {Case{"components = [\"x\"]\nstructures = 2\n", "1 component and 2 structures"},
                       Case{"components = 3\nstructures = [\"a\", \"b\", \"c\", \"d\"]\n", "3 components and 4 structures"}}) {
    SCOPED_TRACE(c.sizes);
    TempDir dir, out;
    write_file(dir / "run.toml", std::string("arguments = [\"--model\", \"m.toml\"]\ntrajectories = 1000000\n"
                                             "step = 0.01\nhorizon = 1.0\ntables = true\n\n[model]\n") + c.sizes);
    write_file(dir / "moments.csv", "t\n");
    for (const auto& [script, name] : {std::pair{kTables, "plots/tables"}, std::pair{kDraw, "plots/draw"}}) {
      const RunResult r = run_in(dir.path(), script + " . '" + out.path().string() + "'");
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err, std::string(name) + ": ./1emd.dat: missing, and its record's model has " + c.said +
                           ": a run of a model of fewer than 2 components or more than 3 structures writes no six "
                           "result files, only its tables moments.csv and densities.csv\n");
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
  // The same of a real run's set.
  TempDir dir, out;
  write_file(dir / "m.toml", "components = [\"x\"]\nstructures = 1\n[dynamics]\ndrift = [[-1.0]]\nnoise = [[0.5]]\n");
  const RunResult run = run_in(dir.path(), kShortRun + " --model m.toml");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(fs::exists(dir / "1emd.dat"));
  const RunResult r = run_in(dir.path(), kTables + " . '" + out.path().string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::StartsWith("plots/tables: ./1emd.dat: missing, and its record's model has 1 component and 1 structure: "));
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(PlotsUsage, HelpAndAMissingDirectoryCreateNothing) {
  TempDir dir;
  for (const char* option : {"--help", "-h"}) {
    const RunResult r = run_in(dir.path(), kDraw + " " + option);
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out.substr(0, 48), "Draws the figures of a run from its six result f") << option;
    EXPECT_EQ(r.err, "") << option;
  }
  const RunResult r = run_in(dir.path(), kDraw + " missing out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plots/draw: missing: no such directory\n");
  EXPECT_EQ(run_in(dir.path(), kDraw + " --frobnicate").status, 2);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A hand-made set of result files with round values, the same in every record, with trajectories
// in all three structures: the error columns of the tables must be the standard errors of those
// values over N = 10^6, or over the N of the run's record; structure 3's moments and density are
// the overall ones less those of structures 1 and 2, and the mass outside the histograms' window
// is each structure's probability less its cells' mass.
TEST(PlotsTables, ErrorsFollowFromTheFiles) {
  TempDir in, out;
  auto make = [&](const char* name, int records, std::vector<double> values, bool cells) {
    std::string bytes = header_record("hand-made");
    for (int r = 0; r < records; ++r) {
      values[0] = cells ? -4.0 + 0.08 * ((r + 1) / 2) : 0.1 * r;
      bytes += data_records(values);
    }
    write_file(in / name, bytes);
  };
  make("1emd.dat", 11, {0, 0.3, -0.1, 0.3, 0.6, 0.3, 1.2}, false);
  make("2emd.dat", 11, {0, 0.3, -0.1, 0.3, 0.6, 0.3, 1.2}, false);
  make("3epl.dat", 11, {0, 0.5, 0.25, 0.25}, false);
  // Densities whose cells (100 of width 0.08) hold 0.4, 0.2 and 0.8 of all trajectories.
  make("4ep1.dat", 200, {0, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05}, true);
  make("5ep2.dat", 200, {0, 0.025, 0.025, 0.025, 0.025, 0.025, 0.025}, true);
  make("6eplk.dat", 200, {0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, true);
  write_record(in.path(), "arguments = []\ntrajectories = 1000000\nstep = 0.01\nhorizon = 1.0");
  ASSERT_EQ(run_in(in.path(), kTables + " . '" + out.path().string() + "'").status, 0);

  auto row = [&](const char* table, int index) {  // the values of data row INDEX (from 0)
    std::istringstream lines(read_file(out / table));
    std::string line;
    for (int i = 0; i <= index; ++i)
      do std::getline(lines, line);
      while (line.starts_with('#'));  // the column names, and how the errors were found
    std::istringstream fields(line);
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    return v;
  };
  const auto near = [](double expected) { return testing::DoubleNear(expected, 2e-6 * expected + 1e-12); };
  // Probabilities 0.5, 0.25, 0.25: sqrt(p(1-p)/N) = 5e-4, then 4.330127e-4 twice.
  EXPECT_THAT(row("probabilities.txt", 5),
              testing::ElementsAre(0.5, 0.5, near(5e-4), 0.25, near(4.330127e-4), 0.25, near(4.330127e-4)));
  // Means: sqrt((s - m²)/N) with (m, s) = (0.3, 0.6), (-0.1, 0.3), overall (0.3, 1.2), and
  // structure 3's (0.3 - 0.3 + 0.1, 1.2 - 0.6 - 0.3) = (0.1, 0.3). Second moments with Y normal
  // in structure i: mu = m/p, v = s/p - mu², E[Y^4·1] = p(mu^4 + 6mu²v + 3v²); structure 1
  // (p = 0.5): mu = 0.6, v = 0.84, E4 = 2.0304; structures 2 and 3 (p = 0.25): mu = ∓0.4,
  // v = 1.04, E4 = 1.0672; overall E4 = 4.1648, all three. Errors sqrt((E4 - s²)/N).
  EXPECT_THAT(row("moments2.txt", 10),
              testing::ElementsAre(1.0, 0.3, near(7.141428e-4), -0.1, near(5.385165e-4), 0.3, near(1.053565e-3),
                                   0.6, near(1.29244e-3), 0.3, near(9.885343e-4), 1.2, near(1.650697e-3),
                                   near(0.1), near(5.385165e-4), near(0.3), near(9.885343e-4)));
  // Densities 0.05, 0.025 and 0.025 (structure 3's, 0.1 less the others) in cells of width 0.08:
  // sqrt(fh(1 - fh)/N)/h.
  const std::pair<const char*, double> densities[] = {
      {"density1.txt", 7.889867e-4}, {"density2.txt", 5.584577e-4}, {"density3.txt", 5.584577e-4}, {"density.txt", 1.113553e-3}};
  for (const auto& [table, error] : densities) {
    const std::vector<double> cell = row(table, 101);
    ASSERT_EQ(cell.size(), 13u) << table;
    EXPECT_DOUBLE_EQ(cell[0], 0.08);
    EXPECT_THAT(cell[11], near(table == std::string("density1.txt") ? 0.05 : table == std::string("density.txt") ? 0.1 : 0.025)) << table;
    EXPECT_THAT(cell[12], near(error)) << table;
  }
  // Outside the window: 0.5 - 0.4, 0.25 - 0.2 twice, and 1 - 0.8 over all, with sqrt(q(1-q)/N).
  EXPECT_THAT(row("outside.txt", 5), testing::ElementsAre(1.0, near(0.1), near(3e-4), near(0.05), near(2.179449e-4),
                                                          near(0.05), near(2.179449e-4), near(0.2), near(4e-4)));

  // A run of 10^4 trajectories, as its record says: every error ten times as large.
  write_record(in.path(), "arguments = [\"--trajectories\", \"10000\"]\ntrajectories = 10000\nstream = 0\nstep = 0.01\nhorizon = 1.0");
  ASSERT_EQ(run_in(in.path(), kTables + " . '" + out.path().string() + "'").status, 0);
  EXPECT_THAT(row("probabilities.txt", 5),
              testing::ElementsAre(0.5, 0.5, near(5e-3), 0.25, near(4.330127e-3), 0.25, near(4.330127e-3)));
  write_record(in.path(), "stream = 0\nstep = 0.01\nhorizon = 1.0");
  const RunResult without = run_in(in.path(), kTables + " . '" + out.path().string() + "'");
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.err, "plots/tables: ./run.toml: no trajectories in it\n");
  // A record that claims the files for a run of another horizon.
  write_record(in.path(), "arguments = [\"--trajectories\", \"10000\", \"--horizon\", \"2.0\"]\ntrajectories = 10000\nstep = 0.01\nhorizon = 2.0");
  const RunResult other = run_in(in.path(), kTables + " . '" + out.path().string() + "'");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "plots/tables: .: the files end at another time than the horizon 2.0 of run.toml beside them\n");
  fs::remove(in / "run.toml");

  // The run's tables beside the files (every grid point, here two between records): the moments'
  // errors are theirs, whatever the columns' order, and so are structure 3's moments.
  const auto tables = [&](double mean1) {
    std::string csv = "t,slot,y1_partial_second_se,y1_partial_mean,y1_partial_mean_se,y1_partial_second,"
                      "y2_partial_mean,y2_partial_mean_se,y2_partial_second,y2_partial_second_se,p\n";
    for (int m = 0; m <= 20; ++m)
      for (const char* slot : {"1", "2", "3", "all"}) {
        const int s = slot[0] == '1' ? 0 : slot[0] == '2' ? 1 : slot[0] == 'a' ? 2 : 3;
        const double mean[4] = {mean1, -0.1, 0.3, 0.1}, second[4] = {0.6, 0.3, 1.2, 0.3};
        char row[256];
        std::snprintf(row, sizeof row, "%.17g,%s,%g,%g,%g,%g,%g,%g,%g,%g,0.5\n", 0.05 * m, slot, 0.004 + 0.001 * s,
                      mean[s], 0.001 * (s + 1), second[s], mean[s], 0.001 * (s + 1), second[s], 0.004 + 0.001 * s);
        csv += row;
      }
    write_file(in / "moments.csv", csv);
    write_record(in.path(), "arguments = []\ntrajectories = 1000000\nstep = 0.01\nhorizon = 1.0");
    return run_in(in.path(), kTables + " . '" + out.path().string() + "'");
  };
  ASSERT_EQ(tables(0.3).status, 0);
  EXPECT_THAT(row("moments2.txt", 10),
              testing::ElementsAre(1.0, 0.3, near(0.001), -0.1, near(0.002), 0.3, near(0.003), 0.6, near(0.004), 0.3,
                                   near(0.005), 1.2, near(0.006), 0.1, near(0.004), 0.3, near(0.007)));
  EXPECT_THAT(read_file(out / "moments1.txt"), testing::HasSubstr("\n# errors: from moments.csv"));
  // Tables whose estimates are not the files' are those of another run.
  const RunResult another = tables(0.31);
  EXPECT_EQ(another.status, 1);
  EXPECT_EQ(another.err, "plots/tables: ./moments.csv: not the tables of the run whose files are beside it\n");
}

// The fields of LINE between the separators BY.
std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> f(1);
  for (const char c : line) {
    if (c == by)
      f.emplace_back();
    else
      f.back().push_back(c);
  }
  return f;
}

// The numbers of a whitespace table's rows, its '#' lines passed over.
std::vector<std::vector<double>> table_rows(const fs::path& p) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(read_file(p));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('#')) continue;
    std::istringstream fields(line);
    rows.emplace_back();
    for (double x; fields >> x;) rows.back().push_back(x);
  }
  return rows;
}

// The rows of a CSV table (after its header) as columns by name.
std::vector<std::map<std::string, std::string>> csv_rows(const fs::path& p) {
  std::istringstream lines(read_file(p));
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> names = split(line, ',');
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = split(line, ',');
    rows.emplace_back();
    for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) rows.back()[names[i]] = fields[i];
  }
  return rows;
}

// What the figures draw, from the tables plots/draw leaves (--data): at a horizon of 10 the
// moments through all 1001 grid points of moments.csv, where the 11 record times cut the peaks of
// E[Y1²], or the record times alone, as the figure says; the mass outside the densities' window
// as densities.csv gives it; every structure entered, structure 3 with moments that make the
// overall ones the sum of the structures'; and the run in each title.
TEST(PlotsFigures, EveryGridPointEveryStructureAndTheMassOutsideTheWindow) {
  // Columns of moments1.txt: E[Y1·1{L=1}] 2, E[Y1·1{L=2}] 4, E[Y1] 6, E[Y1²] 12, E[Y1·1{L=3}] 14.
  const auto near = [](double expected, double tolerance) { return testing::DoubleNear(expected, tolerance); };
  {
    TempDir dir, pictures, data;
    ASSERT_EQ(run_in(dir.path(), kShortRun + " --horizon 10 --engine fast --tables").status, 0);
    const RunResult r = run_in(dir.path(), kDraw + " --data '" + data.path().string() + "' . '" + pictures.path().string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_BYTES(read_file(data / "figures.txt"),
                      "run: 2·10^4 trajectories, stream 0, fast engine, Euler scheme, entry rule, the system's model\n"
                      "structures: 1 2\nmoments: through every grid point (from moments.csv)\n");
    const std::vector<std::vector<double>> drawn = table_rows(data / "moments1.txt");
    std::vector<double> second;
    for (const auto& row : csv_rows(dir / "moments.csv"))
      if (row.at("slot") == "all") second.push_back(std::stod(row.at("y1_partial_second")));
    ASSERT_EQ(drawn.size(), 1001u);
    ASSERT_EQ(second.size(), 1001u);
    for (std::size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i][11], second[i]) << i;
    double at_records = 0;
    for (const auto& row : table_rows(data / "probabilities.txt")) EXPECT_EQ(row.size(), 7u);
    std::istringstream file(read_file(dir / "1emd.dat"));
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) at_records = std::max(at_records, std::stod(split(line.substr(line.find_first_not_of(' ')), ' ').back()));
    EXPECT_GT(*std::max_element(second.begin(), second.end()), at_records + 0.5);
    // At each instant the share outside [-4, 4): 1 less the cells' mass of densities.csv.
    std::map<std::string, double> inside;
    for (const auto& row : csv_rows(dir / "densities.csv"))
      if (row.at("slot") == "all" && row.at("component") == "1")
        inside[row.at("t")] += std::stod(row.at("density")) * (std::stod(row.at("right")) - std::stod(row.at("left")));
    const std::vector<std::vector<double>> outside = table_rows(data / "outside.txt");
    ASSERT_EQ(outside.size(), 6u);
    EXPECT_EQ(outside[5][0], 10.0);
    EXPECT_THAT(outside[5][7], near(1 - inside.at("10"), 1e-5));
    EXPECT_GT(outside[5][7], 0.4);

    // Without the tables: the 11 record times, and the figure says so.
    fs::remove(dir / "moments.csv");
    fs::remove(dir / "densities.csv");
    std::string record = read_file(dir / "run.toml");
    for (const char* name : {"\"moments.csv\"", "\"densities.csv\""}) record.erase(record.find(name), record.find('\n', record.find(name)) + 1 - record.find(name));
    write_file(dir / "run.toml", resealed(record));
    ASSERT_EQ(run_in(dir.path(), kDraw + " --data '" + data.path().string() + "' . '" + pictures.path().string() + "'").status, 0);
    EXPECT_THAT(read_file(data / "figures.txt"), testing::EndsWith(
        "moments: at the 11 record times of the files only (rsmc --tables: every grid point)\n"));
    EXPECT_EQ(table_rows(data / "moments1.txt").size(), 11u);
  }
  // A model that starts in structure 3 and leaves it for 1: all three structures are drawn.
  for (const char* tables : {" --tables", ""}) {
    SCOPED_TRACE(tables);
    TempDir dir, pictures, data;
    std::string model = run_in(dir.path(), kShortRun + " --print-model").out;
    model.replace(model.find("probabilities = [1.0, 0.0, 0.0]"), 31, "probabilities = [0.0, 0.0, 1.0]");
    write_file(dir / "m.toml", model + "[[switch]]\nfrom = 3\nto = 1\na = 2.0\n");
    ASSERT_EQ(run_in(dir.path(), kShortRun + " --model m.toml" + tables).status, 0);
    const RunResult r = run_in(dir.path(), kDraw + " --data '" + data.path().string() + "' . '" + pictures.path().string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(read_file(data / "figures.txt"), testing::HasSubstr("\nstructures: 1 2 3\n"));
    EXPECT_EQ(png_size(pictures / "probabilities.png").first, 1500u);
    EXPECT_EQ(png_size(pictures / "densities.png").first, 2000u);
    // Structure 3's partial moments are moments.csv's own where the run wrote it, or the overall
    // ones less those of structures 1 and 2 (each to the files' six digits).
    std::vector<double> from_tables;
    if (*tables)
      for (const auto& row : csv_rows(dir / "moments.csv"))
        if (row.at("slot") == "3") from_tables.push_back(std::stod(row.at("y1_partial_mean")));
    const std::vector<std::vector<double>> drawn = table_rows(data / "moments1.txt");
    ASSERT_EQ(drawn.size(), *tables ? 101u : 11u);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<double>& m = drawn[i];
      EXPECT_THAT(m[1] + m[3] + m[13], near(m[5], 3e-6));
      if (*tables) {
        EXPECT_EQ(m[13], from_tables[i]);
      }
    }
    // At t = 0 every trajectory is in structure 3.
    EXPECT_EQ(drawn[0][1], 0.0);
    EXPECT_EQ(drawn[0][3], 0.0);
    EXPECT_NE(drawn[0][13], 0.0);
    // The densities likewise, and at every instant the three structures' mass outside adds up.
    const std::vector<std::vector<double>> d1 = table_rows(data / "density1.txt"), d2 = table_rows(data / "density2.txt"),
                                           d3 = table_rows(data / "density3.txt"), all = table_rows(data / "density.txt");
    ASSERT_EQ(d3.size(), 200u);
    for (std::size_t r = 0; r < d3.size(); ++r)
      for (int j = 1; j <= 11; j += 2) EXPECT_THAT(d1[r][j] + d2[r][j] + d3[r][j], near(all[r][j], 3e-6)) << r << " " << j;
    for (const auto& o : table_rows(data / "outside.txt")) EXPECT_THAT(o[1] + o[3] + o[5], near(o[7], 2e-5)) << o[0];
  }
}

// The step study, from short runs: the exact value is the mean equations' solution, found here by
// RK4; the scheme's own expectation approaches it as a first-order scheme does, its error halving
// with the step; every estimate lies within its errors of that expectation.
TEST(PlotsStepStudy, TheSchemesBiasHalvesWithTheStepTowardsTheExactValue) {
  // An output directory whose name would be gnuplot code, and a link planted at an output name.
  TempDir home;
  const std::string name = "-r'; system('touch X'); x='";
  const fs::path out = home / name;
  fs::create_directory(out);
  write_file(home / "victim.png", "victim");
  fs::create_symlink(home / "victim.png", out / "step-study.png");
  const RunResult r = run_in(home.path(), std::string("RSMC_EXE=") + RSMC_EXE + " " + RSMC_SOURCE_DIR +
                                              "/plots/step-study \"" + name + "\" 3000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(home / "X"));
  EXPECT_FALSE(fs::exists(out / "X"));
  EXPECT_SAME_BYTES(read_file(home / "victim.png"), "victim");
  EXPECT_FALSE(fs::is_symlink(out / "step-study.png"));
  EXPECT_EQ(png_size(out / "step-study.png"), (std::pair<std::uint32_t, std::uint32_t>{1300, 560}));
  std::istringstream lines(read_file(out / "step-study.txt"));
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('#')) continue;
    std::istringstream fields(line);
    rows.emplace_back();
    for (double x; fields >> x;) rows.back().push_back(x);
  }
  ASSERT_EQ(rows.size(), 4u);

  // m1' = m2, m2' = -m1 + a cos t + b sin t from the initial means, by RK4 on 10^4 steps.
  const double a = 1.08169, b = -2.50465;
  double m[2] = {-0.3, 0.1};
  const auto f = [&](double t, const double* y, double* d) {
    d[0] = y[1];
    d[1] = -y[0] + a * std::cos(t) + b * std::sin(t);
  };
  const int n = 10000;
  const double h = 1.0 / n;
  for (int i = 0; i < n; ++i) {
    const double t = i * h;
    double k1[2], k2[2], k3[2], k4[2], y[2];
    f(t, m, k1);
    for (int j = 0; j < 2; ++j) y[j] = m[j] + h / 2 * k1[j];
    f(t + h / 2, y, k2);
    for (int j = 0; j < 2; ++j) y[j] = m[j] + h / 2 * k2[j];
    f(t + h / 2, y, k3);
    for (int j = 0; j < 2; ++j) y[j] = m[j] + h * k3[j];
    f(t + h, y, k4);
    for (int j = 0; j < 2; ++j) m[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  const double steps[4] = {0.02, 0.01, 0.005, 0.0025};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(steps[i]);
    const std::vector<double>& row = rows[i];
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0], steps[i]);
    EXPECT_NEAR(row[6], m[0], 1e-9);
    if (i > 0) {
      EXPECT_NEAR((rows[i - 1][5] - row[6]) / (row[5] - row[6]), 2.0, 0.05);
    }
    EXPECT_NEAR(row[3], row[5], 4.5 * row[4]);
    EXPECT_GT(row[2], 0.0);
  }

  // The extrapolation to h = 0: every quantity at the eleven record times, for both models;
  // without switching, E[Y1](1) extrapolated lies within its error of the exact value.
  std::istringstream csv(read_file(out / "step-study.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "model,t,slot,quantity,value_h,value_h2,value_h4,extrapolated,extrapolated_se,ratio,"
                  "second_order,error,bias_at_h");
  std::map<std::string, std::set<std::string>> times;
  int checked = 0;
  while (std::getline(csv, line)) {
    const std::vector<std::string> f = split(line, ',');
    ASSERT_EQ(f.size(), 13u) << line;
    times[f[0]].insert(f[1]);
    if (f[0] == "without_switching" && f[1] == "1" && f[2] == "all" && f[3] == "y1_mean") {
      EXPECT_NEAR(std::stod(f[7]), m[0], std::stod(f[11])) << line;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(times["system"].size(), 11u);
  EXPECT_EQ(times["without_switching"].size(), 11u);
}

// The lines of a step study's table that are not comments, as numbers; and its comments.
std::vector<std::vector<double>> study_rows(const std::string& text, std::vector<std::string>* comments = nullptr) {
  std::istringstream lines(text);
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('#')) {
      if (comments) comments->push_back(line);
      continue;
    }
    std::istringstream fields(line);
    rows.emplace_back();
    for (double x; fields >> x;) rows.back().push_back(x);
  }
  return rows;
}

// A model of one component, dx = -x dt + 0.5 dW from x = 1, in two structures of the same dynamics
// between which it switches: E[x](t) = exp(-t) whatever the structure, and one component gives no
// six result files, only the tables.
const char* const kDecay = R"(components = ["pos"]
structures = ["up", "down"]

[initial]
mean = [1.0]
sd = [0.0]

[dynamics]
drift = [[-1.0]]
noise = [[0.5]]

[[switch]]
from = "up"
to = "down"
c = 1.0

[[switch]]
from = "down"
to = "up"
c = 1.0
)";

const std::string kStepStudy = std::string("RSMC_EXE=") + RSMC_EXE + " " + RSMC_SOURCE_DIR + "/plots/step-study";

// Another model with the exact scheme, on a horizon of 2 and steps of its own, on both engines:
// the study is of the model's quantities under their names, the estimate at every step is exp(-2)
// within its errors (the scheme has no step bias), the runs agree, and the extrapolation is
// written all the same.
TEST(PlotsStepStudy, AnotherModelWithTheExactSchemeHasNoStepBias) {
  for (const std::string engine : {"system", "fast"}) {
    SCOPED_TRACE(engine);
    TempDir home;
    write_file(home / "decay.toml", kDecay);
    fs::create_directory(home / "out");
    const RunResult r = run_in(home.path(), kStepStudy + " --model decay.toml --scheme exact --engine " + engine +
                                                " --horizon 2 --steps '0.2 0.1 0.05 0.025' --trajectories 2000 out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr("plots/step-study: the estimates at the four steps agree within their errors\n"));
    EXPECT_EQ(png_size(home / "out/step-study.png"), (std::pair<std::uint32_t, std::uint32_t>{1300, 560}));
    const std::string text = read_file(home / "out/step-study.txt");
    EXPECT_TRUE(text.starts_with("# h model_pos_mean(T)_in_all se\n")) << text;
    std::vector<std::string> comments;
    const std::vector<std::vector<double>> rows = study_rows(text, &comments);
    ASSERT_EQ(rows.size(), 4u);
    const double steps[4] = {0.2, 0.1, 0.05, 0.025};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(rows[i].size(), 3u);
      EXPECT_EQ(rows[i][0], steps[i]);
      EXPECT_NEAR(rows[i][1], std::exp(-2.0), 3 * rows[i][2]) << steps[i];
    }
    ASSERT_EQ(comments.size(), 4u);
    // The largest of n differences in standard errors, and the chance of one as large among n
    // independent normal differences, 1 - (1 - erfc(z/sqrt 2))^n.
    int n = 0, beyond = 0;
    double z = 0, expected = 0, chance = 0;
    ASSERT_EQ(std::sscanf(comments[1].c_str(), "# agreement: the largest of %d differences between the runs, in standard errors: %lf", &n, &z), 2) << comments[1];
    ASSERT_EQ(std::sscanf(comments[2].c_str(), "# agreement: %d beyond 3 standard errors (%lf expected by chance); the chance of a largest one as large: %lf", &beyond, &expected, &chance), 3) << comments[2];
    // The same, from runs of the program's own at the four steps: every quantity at the eleven
    // record times in every slot, every pair of runs.
    using Estimates = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;
    std::vector<std::vector<Estimates>> records;  // [run][record]
    for (const double h : steps) {
      TempDir run;
      ASSERT_EQ(run_in(run.path(), std::string(RSMC_EXE) + " --model '" + (home / "decay.toml").string() +
                                       "' --scheme exact --engine " + engine + " --horizon 2 --trajectories 2000 --tables --step " +
                                       std::to_string(h)).status,
                0);
      std::istringstream table(read_file(run / "moments.csv"));
      std::string line;
      std::getline(table, line);
      const std::vector<std::string> header = split(line, ',');
      std::vector<Estimates> points;
      std::string t;
      while (std::getline(table, line)) {
        const std::vector<std::string> f = split(line, ',');
        if (f[0] != t) points.emplace_back(), t = f[0];
        for (std::size_t i = 2; i + 1 < f.size(); i += 2) points.back()[{f[1], header[i]}] = {f[i], f[i + 1]};
      }
      records.emplace_back();
      for (std::size_t r = 0; r <= 10; ++r) records.back().push_back(points[r * (points.size() - 1) / 10]);
    }
    int count = 0;
    double most = 0;
    for (std::size_t r = 0; r <= 10; ++r)
      for (const auto& [key, first] : records[0][r])
        for (int a = 0; a < 4; ++a)
          for (int b = a + 1; b < 4; ++b) {
            const auto& [xa, ea] = records[a][r].at(key);
            const auto& [xb, eb] = records[b][r].at(key);
            if (xa.empty() || xb.empty()) continue;
            const double d = std::abs(std::stod(xa) - std::stod(xb)), sd = std::hypot(std::stod(ea), std::stod(eb));
            if (sd == 0 && d == 0) continue;
            ++count;
            most = std::max(most, d / sd);
          }
    EXPECT_EQ(n, count);
    EXPECT_NEAR(z, most, 0.005);
    EXPECT_LE(beyond, n);
    EXPECT_NEAR(expected, n * std::erfc(3 / std::sqrt(2.0)), 0.06);
    EXPECT_NEAR(chance, 1 - std::pow(1 - std::erfc(z / std::sqrt(2.0)), n), 0.02);
    EXPECT_GE(chance, 0.01);
    EXPECT_EQ(comments[3], "# agreement: the estimates at the four steps agree within their errors");

    std::istringstream csv(read_file(home / "out/step-study.csv"));
    std::string line;
    std::getline(csv, line);
    std::set<std::string> slots, quantities, times;
    int checked = 0;
    while (std::getline(csv, line)) {
      const std::vector<std::string> f = split(line, ',');
      ASSERT_EQ(f.size(), 13u) << line;
      EXPECT_EQ(f[0], "model");
      times.insert(f[1]);
      slots.insert(f[2]);
      quantities.insert(f[3]);
      if (f[1] == "2" && f[2] == "all" && f[3] == "pos_mean") {
        EXPECT_NEAR(std::stod(f[7]), std::exp(-2.0), std::stod(f[11])) << line;
        ++checked;
      }
    }
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(times.size(), 11u);
    EXPECT_EQ(slots, (std::set<std::string>{"up", "down", "all"}));
    EXPECT_TRUE(quantities.contains("pos_variance"));
    EXPECT_TRUE(quantities.contains("p"));
  }
}

// The Euler scheme on the same model, another quantity in another slot: the estimates follow the
// scheme's own mean (1 - h)^(2/h).
TEST(PlotsStepStudy, TheQuantityAndSlotChosenAreTheTables) {
  TempDir home;
  write_file(home / "decay.toml", kDecay);
  fs::create_directory(home / "out");
  const RunResult r = run_in(home.path(), kStepStudy + " --model decay.toml --horizon 2 --steps '0.2 0.1 0.05 0.025' "
                                                       "--trajectories 2000 --quantity pos_partial_mean --slot up out");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(home / "out/step-study.txt");
  EXPECT_TRUE(text.starts_with("# h model_pos_partial_mean(T)_in_up se\n")) << text;
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("agreement")));
  const std::vector<std::vector<double>> rows = study_rows(text);
  ASSERT_EQ(rows.size(), 4u);
  // P(L = up) at t = 2 is (1 + exp(-4))/2 (both rates 1), and the state does not depend on the
  // structure: the partial mean E[x·1{L = up}] is that times the scheme's mean.
  for (int i = 0; i < 4; ++i) {
    const double h = rows[i][0];
    EXPECT_NEAR(rows[i][1], (1 + std::exp(-4.0)) / 2 * std::pow(1 - h, 2 / h), 3 * rows[i][2]) << h;
  }
}

// Bad arguments: one line naming the fault, status 2, nothing in OUT; the program's own refusals
// (a model file, a grid) come before any study.
TEST(PlotsStepStudy, BadArgumentsAreRefused) {
  struct Case {
    std::string arguments;  // before OUT
    std::string err;        // after "plots/step-study: "
  };
  const Case cases[] = {
      {"--scheme rk4", "rk4: not a scheme (euler or exact)"},
      {"--engine gpu", "gpu: not an engine (system or fast)"},
      {"--switching always", "always: not a switching rule (entry or candidate)"},
      {"--trajectories 0", "0: not a number of trajectories (1 to 10^12)"},
      {"--trajectories 10000000000001", "10000000000001: not a number of trajectories (1 to 10^12)"},
      {"--horizon -1", "--horizon -1: not a positive number"},
      {"--steps '0.02 0.01 0.005'", "--steps \"0.02 0.01 0.005\": not four steps"},
      {"--steps '0.02 0.01 0.004 0.002'", "--steps \"0.02 0.01 0.004 0.002\": not each half the one before"},
      {"--steps '0.02 0.01 x 0.0025'", "--steps \"0.02 0.01 x 0.0025\": x: not a positive number"},
      {"--horizon 1.05", "rsmc: --step 0.02 --horizon 1.05: the horizon is not a whole multiple of ten steps "
                         "(horizon/step = 52.5) (see rsmc --help)"},
      {"--model bad.toml", "rsmc: bad.toml:1: drift: unknown key"},
      {"--model missing.toml", "--model missing.toml: no readable file"},
      {"--quantity y9_mean", "--quantity y9_mean: not a quantity of the model's moments.csv"},
      {"--quantity y1_mean_se", "--quantity y1_mean_se: not a quantity of the model's moments.csv"},
      {"--slot 4", "--slot 4: not a slot of the model's moments.csv"},
      {"--step 0.01", "--step: not an option (plots/step-study --help tells them)"},
      {"--scheme exact --scheme euler", "--scheme: given twice"},
      {"--trajectories 10 OUT 20", "--trajectories: given twice (also after OUT)"},
      {"--switching", "--switching: its value is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir home;
    write_file(home / "bad.toml", "drift = 1\n");
    fs::create_directory(home / "OUT");
    const std::string arguments = c.arguments.find(" OUT") == std::string::npos && c.arguments != "--switching"
                                      ? c.arguments + " OUT"
                                      : c.arguments;
    const RunResult r = run_in(home.path(), kStepStudy + " " + arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "plots/step-study: " + c.err + "\n");
    EXPECT_TRUE(fs::is_empty(home / "OUT"));
  }
}

// The positional form, OUT TRAJECTORIES RULE, is the options': the same bytes of the table and
// the extrapolation.
TEST(PlotsStepStudy, ThePositionalFormIsTheOptions) {
  TempDir home;
  fs::create_directory(home / "positional");
  fs::create_directory(home / "options");
  ASSERT_EQ(run_in(home.path(), kStepStudy + " positional 2000 candidate").status, 0);
  ASSERT_EQ(run_in(home.path(), kStepStudy + " --switching candidate --trajectories 2000 --engine system --scheme "
                                             "euler --horizon 1 --steps '0.02 0.01 0.005 0.0025' --quantity y1_mean "
                                             "--slot all options")
                .status,
            0);
  for (const char* name : {"step-study.txt", "step-study.csv"}) {
    SCOPED_TRACE(name);
    EXPECT_SAME_BYTES(read_file(home / "options" / name), read_file(home / "positional" / name));
  }
}

// A set that no one run wrote is refused by all three scripts, whichever of its files the record
// vouches for: the record and file 1 of one run beside other files of another, or the record's
// files but one, or the record's six files beside another run's table.
TEST(PlotsRecord, AMixedSetIsRefusedWhicheverFilesMatchTheRecord) {
  TempDir recorded, other;
  ASSERT_EQ(run_in(recorded.path(), kShortRun + " --tables").status, 0);
  ASSERT_EQ(run_in(other.path(), kShortRun + " --stream 1 --tables").status, 0);
  const std::string mixed = " (their record run.toml gives it another digest): the set is mixed\n";
  const std::string tables = ": tables of another run than the result files beside it (their record run.toml gives it "
                             "another digest)\n";
  struct Case {
    std::set<std::string> from_other;  // the files of the other run; the record and the rest are the recorded run's
    std::string err;                   // after "SCRIPT: ./"
  };
  const Case cases[] = {
      {{"2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"}, "2emd.dat: of another run than 1emd.dat beside it" + mixed},
      {{"6eplk.dat"}, "6eplk.dat: of another run than 1emd.dat beside it" + mixed},
      {{"3epl.dat"}, "3epl.dat: of another run than 1emd.dat beside it" + mixed},
      {{"moments.csv"}, "moments.csv" + tables},
      {{"densities.csv"}, "densities.csv" + tables},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.from_other.begin());
    TempDir dir, out;
    for (const char* name : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv",
                             "densities.csv", "run.toml"})
      fs::copy_file((c.from_other.contains(name) ? other : recorded) / name, dir / name);
    for (const std::string script : {"check-record", "tables", "draw"}) {
      SCOPED_TRACE(script);
      const std::string outputs = script == "check-record" ? "" : " '" + out.path().string() + "'";
      const RunResult r = run_in(dir.path(), std::string(RSMC_SOURCE_DIR) + "/plots/" + script + " ." + outputs);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "plots/" + script + ": ./" + c.err);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

}  // namespace
}  // namespace rsmc::test
