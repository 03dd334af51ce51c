// rsmc study, run as it ships: the study file's refusals, the runs of its points, the table it
// collects and the runs it does not make again.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string kStudy = std::string(RSMC_EXE) + " study";

// A small study: the 1 -> 2 amplitude at two values under both rules, two streams each.
const std::string kSweep =
    "trajectories = 4000\nsegment_size = 2000\nhorizon = 2.0\nengine = \"fast\"\nstream = 5\nreplicas = 2\n"
    "[[vary]]\nmodel = [\"switch\", \"1\", \"2\", \"a\"]\nvalues = [0.1, 0.3]\n"
    "[[vary]]\noption = \"switching\"\nvalues = [\"entry\", \"candidate\"]\n"
    "[collect]\ntimes = [1.0, 2.0]\nmoments = [\"p\", \"y1_variance\"]\nslots = [\"2\", \"all\"]\n"
    "[[collect.density]]\ncomponent = \"y1\"\nslot = \"all\"\nt = 2.0\nx = 0.5\n";

// The rows of a CSV table, each a map from its header's names to its fields.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    std::vector<std::string> fields;
    std::string line = text.substr(at, end - at), f;
    for (std::size_t i = 0; i <= line.size(); ++i)
      if (i == line.size() || line[i] == ',') fields.push_back(f), f.clear();
      else f += line[i];
    lines.push_back(fields);
    at = end + 1;
  }
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < lines[0].size() && c < lines[r].size(); ++c) row[lines[0][c]] = lines[r][c];
    rows.push_back(row);
  }
  return rows;
}

double number(const std::string& s) { return s.empty() ? std::nan("") : std::stod(s); }

// The modification times of every file under DIR, by path.
std::map<std::string, std::int64_t> mtimes(const fs::path& dir) {
  std::map<std::string, std::int64_t> times;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      times[e.path().string()] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return times;
}

TEST(Study, AStudyFileThatCannotRunIsRefusedBeforeAnyRun) {
  const std::string collect = "[collect]\nmoments = [\"p\"]\n";
  const struct {
    std::string text;
    std::string err;  // after "rsmc: s.toml:"
  } cases[] = {
      {"trajectories = 0\n" + collect, "1: trajectories: 0 not in range 1 to 1000000000000"},
      {"trajectories = 1.5\n" + collect, "1: trajectories: not a whole number"},
      {"engine = \"quick\"\n" + collect, "1: engine: not one of system, fast"},
      {"replicas = 0\n" + collect, "1: replicas: 0 not in range 1 to 1000"},
      {"frobnicate = 1\n" + collect, "1: frobnicate: unknown key"},
      {"horizon = 0.15\n" + collect,
       "1: step, horizon: step 0.01, horizon 0.15: the horizon is not a whole multiple of ten steps (horizon/step = 15)"},
      {"model = \"none.toml\"\n" + collect, "1: model: no model file none.toml"},
      {collect + "[[vary]]\noption = \"stream\"\nvalues = [1]\n",
       "4: vary.option: not one of trajectories, step, horizon, switching, engine, scheme, segment_size"},
      {"[[vary]]\nmodel = [\"switch\", \"1\", \"2\", \"a\"]\noption = \"engine\"\nvalues = [1]\n" + collect,
       "1: vary: a [[vary]] names one model value (model) or one option (option)"},
      {"[[vary]]\nmodel = [\"switch\", \"1\", \"4\", \"a\"]\nvalues = [0.1]\n" + collect, "2: vary.model: no structure 4"},
      {"[[vary]]\nmodel = [\"switch\", \"1\", \"1\", \"a\"]\nvalues = [0.1]\n" + collect,
       "2: vary.model: a switch must lead to another structure"},
      {"[[vary]]\nmodel = [\"dynamics\", \"2\", \"drift\", \"y1\", \"y9\"]\nvalues = [0.1]\n" + collect,
       "2: vary.model: no component y9"},
      {"[[vary]]\nmodel = [\"dynamics\", \"2\", \"forcing\", 3, \"c\", \"y2\"]\nvalues = [0.1]\n" + collect,
       "2: vary.model: no forcing term 3 of 1..2"},
      {"[[vary]]\nmodel = [\"initial\", \"sd\", \"y1\"]\nvalues = [1.0, -0.5]\n" + collect,
       "3: vary.values: initial.sd.y1 = -0.5 is negative"},
      {"[[vary]]\nmodel = [\"switch\", \"1\", \"2\", \"a\"]\nvalues = []\n" + collect,
       "3: vary.values: not an array of 1..10000 values"},
      {"[[vary]]\nmodel = [\"switch\", \"1\", \"2\", \"a\"]\nfrom = 0.1\n" + collect,
       "1: vary: a range needs from, to and count"},
      {"[[vary]]\noption = \"trajectories\"\nfrom = 1\nto = 2\ncount = 3\n" + collect,
       "5: vary.count: the range gives trajectories = 1.5, not a whole number"},
      {"[[vary]]\noption = \"engine\"\nvalues = [\"fast\", \"slow\"]\n" + collect, "3: vary.values: not one of system, fast"},
      {"[[vary]]\noption = \"horizon\"\nvalues = [1.0, 2.0]\n" + collect, "4: collect.times: missing: needed when the horizon varies"},
      {"[[vary]]\noption = \"engine\"\nvalues = [\"fast\"]\n[[vary]]\noption = \"engine\"\nvalues = [\"system\"]\n" + collect,
       "4: vary: a second [[vary]] of engine"},
      // A bound given for a switch whose law would pass it at one point.
      {"[[vary]]\nmodel = [\"switch\", \"1\", \"2\", \"bound\"]\nvalues = [0.3, 0.1]\n" + collect,
       "1: vary: at point 2 the law of the switch 1 -> 2 exceeds its bound 0.1"},
      {"trajectories = 10\n", "1: collect: missing: a study names the quantities it collects"},
      {"[collect]\nmoments = [\"y5_mean\"]\n", "2: collect.moments: not a column of moments.csv without _se"},
      {"[collect]\nmoments = [\"p\"]\nslots = [\"4\"]\n", "3: collect.slots: not a structure's name or all"},
      {"[collect]\nmoments = [\"p\"]\ntimes = [0.015]\n", "3: collect.times: 0.015 is not a point of the grid at point 1"},
      {"[collect]\n[[collect.density]]\ncomponent = \"y1\"\nslot = \"all\"\nt = 0.5\nx = 0.0\n",
       "5: collect.density.t: 0.5 is not an instant of the densities at point 1"},
      {"[collect]\n[[collect.density]]\ncomponent = \"y1\"\nslot = \"all\"\nt = 0.4\nx = 4.0\n",
       "6: collect.density.x: 4 is outside the densities' window at point 1"},
      {"trajectories = [\n", "1: Error while parsing array: encountered end-of-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    write_file(dir / "s.toml", c.text);
    fs::create_directory(dir / "out");
    const RunResult r = run_in(dir.path(), kStudy + " s.toml --output out");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, testing::StartsWith("rsmc: s.toml:" + c.err));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
  // A range: its ends as given, the values between evenly spaced in the digits one writes.
  {
    TempDir dir;
    write_file(dir / "s.toml", "trajectories = 100\n[[vary]]\nmodel = [\"switch\", \"1\", \"2\", \"a\"]\nfrom = 0.1\n"
                               "to = 0.5\ncount = 5\n" + collect + "slots = [\"2\"]\n");
    fs::create_directory(dir / "out");
    ASSERT_EQ(run_in(dir.path(), kStudy + " s.toml --output out").status, 0);
    std::vector<std::string> values;
    for (const auto& row : csv_rows(read_file(dir / "out/study.csv"))) values.push_back(row.at("switch.1.2.a"));
    EXPECT_EQ(values, (std::vector<std::string>{"0.1", "0.2", "0.3", "0.4", "0.5"}));
  }
  // The arguments of the command itself.
  TempDir dir;
  write_file(dir / "s.toml", collect);
  for (const char* arguments : {" s.toml", " s.toml --output none", " s.toml --output . --threads 0"}) {
    const RunResult r = run_in(dir.path(), kStudy + arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_THAT(r.err, testing::StartsWith("rsmc: study: ")) << arguments;
  }
}

// Every run of the study is the run made by hand with the same options and model, and study.csv
// holds what their tables give: the pooled estimates, the spread between the streams and the
// differences from the first point, stream by stream.
TEST(Study, TheTableIsThatOfTheSameRunsMadeByHand) {
  TempDir dir;
  write_file(dir / "s.toml", kSweep);
  fs::create_directory(dir / "out");
  const RunResult r = run_in(dir.path(), kStudy + " s.toml --output out --threads 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("rsmc study: 8 runs of 4 points, 0 complete already, 8 to run on 3 threads\n"));

  // By hand: the system's model in its own keys, the 1 -> 2 law thinned at the sweep's largest
  // amplitude, as the study does for every point.
  const std::vector<std::string> amplitudes = {"0.1", "0.3"};
  const std::vector<std::string> rules = {"entry", "candidate"};
  std::map<std::string, std::vector<std::map<std::string, std::string>>> moments, densities;  // by run
  int point = 0;
  for (const std::string& a : amplitudes)
    for (const std::string& rule : rules) {
      ++point;
      for (const int stream : {5, 6}) {
        const std::string name = "p00" + std::to_string(point) + "-s" + std::to_string(stream);
        SCOPED_TRACE(name);
        TempDir hand;
        write_file(hand / "m.toml", "[[law]]\nfrom = 1\nto = 2\nrate = 0.3\namplitude = " + a +
                                         "\ndecay = 2.0\n[[law]]\nfrom = 2\nto = 1\nrate = 0.1\namplitude = 0.1\ndecay = 3.0\n");
        const RunResult h = run_in(hand.path(), std::string(RSMC_EXE) + " --trajectories 4000 --segment-size 2000 --horizon 2 "
                                   "--engine fast --tables --model m.toml --switching " + rule + " --stream " + std::to_string(stream));
        ASSERT_EQ(h.status, 0) << h.err;
        for (const char* file : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat", "moments.csv", "densities.csv"})
          EXPECT_SAME_BYTES(read_file(dir / "out" / name / file), read_file(hand / file)) << file;
        moments[name] = csv_rows(read_file(hand / "moments.csv"));
        densities[name] = csv_rows(read_file(hand / "densities.csv"));
      }
    }

  const auto rows = csv_rows(read_file(dir / "out/study.csv"));
  // 4 points, each 2 moments in 2 slots at 2 times and one density.
  ASSERT_EQ(rows.size(), 4u * 9u);
  const auto value = [&](const std::string& run, const std::map<std::string, std::string>& row) {
    if (row.at("quantity") == "y1_density") {
      for (const auto& d : densities[run])
        if (d.at("slot") == "all" && d.at("component") == "1" && number(d.at("t")) == 2.0 && number(d.at("left")) <= 0.5 &&
            0.5 < number(d.at("right")))
          return std::pair{number(d.at("density")), number(d.at("density_se"))};
    }
    for (const auto& m : moments[run])
      if (m.at("slot") == row.at("slot") && std::fabs(number(m.at("t")) - number(row.at("t"))) < 1e-9)
        return std::pair{number(m.at(row.at("quantity"))), number(m.at(row.at("quantity") + "_se"))};
    return std::pair{std::nan(""), std::nan("")};
  };
  for (const auto& row : rows) {
    const int p = std::stoi(row.at("point"));
    SCOPED_TRACE(row.at("point") + " " + row.at("quantity") + " " + row.at("slot") + " " + row.at("t"));
    EXPECT_EQ(row.at("switch.1.2.a"), amplitudes[static_cast<std::size_t>((p - 1) / 2)]);
    EXPECT_EQ(row.at("switching"), rules[static_cast<std::size_t>((p - 1) % 2)]);
    const auto [x5, s5] = value("p00" + row.at("point") + "-s5", row);
    const auto [x6, s6] = value("p00" + row.at("point") + "-s6", row);
    const auto [f5, t5] = value("p001-s5", row);
    const auto [f6, t6] = value("p001-s6", row);
    EXPECT_NEAR(number(row.at("estimate")), (x5 + x6) / 2, 1e-15);
    EXPECT_NEAR(number(row.at("se")), std::sqrt(s5 * s5 + s6 * s6) / 2, 1e-15);
    EXPECT_NEAR(number(row.at("replica_sd")), std::fabs(x5 - x6) / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(number(row.at("replica_se_mean")), (s5 + s6) / 2, 1e-15);
    EXPECT_NEAR(number(row.at("difference")), ((x5 - f5) + (x6 - f6)) / 2, 1e-15);
    // The standard error of the mean of two paired differences: half their distance.
    EXPECT_NEAR(number(row.at("difference_se")), std::fabs((x5 - f5) - (x6 - f6)) / 2, 1e-15);
    EXPECT_EQ(row.at("replicas"), "2");
  }
}

// Points that differ in the forcing alone draw the same switching on the same stream, on either
// engine: their structure probabilities are the same numbers, and their difference is exactly 0.
TEST(Study, PointsOfOtherForcingShareTheirSwitching) {
  for (const char* engine : {"fast", "system"}) {
    SCOPED_TRACE(engine);
    TempDir dir;
    fs::copy_file(std::string(RSMC_SOURCE_DIR) + "/examples/damped-failure.toml", dir / "damped.toml");
    write_file(dir / "s.toml", "model = \"damped.toml\"\ntrajectories = 3000\nengine = \"" + std::string(engine) +
                                   "\"\nreplicas = 2\n[[vary]]\nmodel = [\"dynamics\", \"damped\", \"forcing\", 1, \"c\", \"v\"]\n"
                                   "values = [0.5, 2.0, 4.0]\n[collect]\nmoments = [\"p\", \"v_mean\"]\nslots = [\"failed\"]\n");
    fs::create_directory(dir / "out");
    const RunResult r = run_in(dir.path(), kStudy + " s.toml --output out");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(read_file(dir / "out/study.csv"));
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.at("point") + " " + row.at("quantity"));
      if (row.at("quantity") == "p") {
        EXPECT_EQ(row.at("difference"), "0");
        EXPECT_EQ(row.at("difference_se"), "0");
      } else if (row.at("point") != "1") {
        EXPECT_NE(row.at("difference"), "0");
      }
    }
  }
}

// A run of a study is the run made alone in its directory, record and all: the same arguments
// and model file give the same bytes.
TEST(Study, ARunsBytesAreThoseOfTheRunMadeAlone) {
  TempDir dir;
  write_file(dir / "s.toml", kSweep);
  fs::create_directory(dir / "out");
  ASSERT_EQ(run_in(dir.path(), kStudy + " s.toml --output out").status, 0);
  TempDir alone;
  write_file(alone / "model.toml", read_file(dir / "out/p004-s6/model.toml"));
  const RunResult r = run_in(alone.path(), std::string(RSMC_EXE) + " --trajectories 4000 --step 0.01 --horizon 2 --switching candidate "
                                          "--engine fast --scheme euler --segment-size 2000 --stream 6 --model model.toml --tables");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& e : fs::directory_iterator(dir / "out/p004-s6"))
    EXPECT_SAME_BYTES(read_file(alone / e.path().filename()), read_file(e.path())) << e.path().filename();
  EXPECT_THAT(read_file(alone / "model.toml"), HasSubstr("[[switch]]  # c + a·exp(-d·t), candidates at the bound\nfrom = 1\nto = 2\n"
                                                         "c = 0.0\na = 0.3\nd = 2.0\nbound = 0.3\n"));
}

// A second study into the same directory runs nothing its records prove complete; a run whose
// files were changed is run again, one whose directory became a link is refused, and one that
// fails costs the others nothing.
TEST(Study, CompleteRunsAreNotRunAgain) {
  TempDir dir;
  write_file(dir / "s.toml", kSweep);
  fs::create_directory(dir / "out");
  ASSERT_EQ(run_in(dir.path(), kStudy + " s.toml --output out").status, 0);
  const std::string table = read_file(dir / "out/study.csv");
  const auto before = mtimes(dir / "out");

  const RunResult again = run_in(dir.path(), kStudy + " s.toml --output out");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr(", 8 complete already, 0 to run "));
  auto after = mtimes(dir / "out");
  after.erase((dir / "out/study.csv").string());
  auto unchanged = before;
  unchanged.erase((dir / "out/study.csv").string());
  EXPECT_EQ(after, unchanged);
  EXPECT_SAME_BYTES(read_file(dir / "out/study.csv"), table);

  // A table changed by hand no longer matches its record's digest; a model file changed is not
  // the point's: both runs are made again, and give their bytes back.
  const std::string moments = read_file(dir / "out/p002-s5/moments.csv");
  write_file(dir / "out/p002-s5/moments.csv", moments + "0,all\n");
  write_file(dir / "out/p003-s6/model.toml", "");
  const RunResult tampered = run_in(dir.path(), kStudy + " s.toml --output out");
  ASSERT_EQ(tampered.status, 0) << tampered.err;
  EXPECT_THAT(tampered.out, HasSubstr(", 6 complete already, 2 to run "));
  EXPECT_THAT(tampered.out, HasSubstr("p002-s5 done"));
  EXPECT_THAT(tampered.out, HasSubstr("p003-s6 done"));
  EXPECT_SAME_BYTES(read_file(dir / "out/p002-s5/moments.csv"), moments);
  EXPECT_SAME_BYTES(read_file(dir / "out/study.csv"), table);

  // A run's directory replaced by a link is not followed; a result name that holds a directory
  // fails its run (status 30). The other points are in the table.
  fs::create_directory(dir / "elsewhere");
  fs::remove_all(dir / "out/p002-s6");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/p002-s6");
  fs::remove(dir / "out/p004-s5/3epl.dat");
  fs::create_directory(dir / "out/p004-s5/3epl.dat");
  const RunResult failed = run_in(dir.path(), kStudy + " s.toml --output out");
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("rsmc: study: out/p002-s6: not a directory of the study's own"));
  EXPECT_THAT(failed.err, HasSubstr("rsmc: study: out/p004-s5: the run ended with status 30: "));
  EXPECT_THAT(failed.err, HasSubstr("2 of 8 runs failed"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  const auto rows = csv_rows(read_file(dir / "out/study.csv"));
  std::vector<std::string> points;
  for (const auto& row : rows)
    if (points.empty() || points.back() != row.at("point")) points.push_back(row.at("point"));
  EXPECT_EQ(points, (std::vector<std::string>{"1", "3"}));
}

// The example's study, cut to a few trajectories, runs as it is written, and its figure is drawn
// from study.csv without following a link planted at its name.
TEST(Study, TheExampleRunsAndItsFigureIsDrawn) {
  if (run_in(fs::temp_directory_path(), "command -v gnuplot").status != 0) GTEST_SKIP() << "gnuplot is missing";
  std::string text = read_file(std::string(RSMC_SOURCE_DIR) + "/examples/amplitude-study.toml");
  const std::string trajectories = "trajectories = 2000000\n";
  ASSERT_NE(text.find(trajectories), std::string::npos);
  text.replace(text.find(trajectories), trajectories.size(), "trajectories = 2000\n");
  TempDir dir;
  write_file(dir / "s.toml", text);
  fs::create_directory(dir / "out");
  const RunResult r = run_in(dir.path(), kStudy + " s.toml --output out --threads 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // 5 amplitudes times 2 rules, each 2 moments in 3 slots at 2 times.
  const auto rows = csv_rows(read_file(dir / "out/study.csv"));
  EXPECT_EQ(rows.size(), 10u * 12u);
  EXPECT_EQ(rows.back().at("switch.1.2.a"), "0.5");
  EXPECT_EQ(rows.back().at("switching"), "candidate");

  write_file(dir / "victim", "victim");
  fs::create_symlink(dir / "victim", dir / "out/study.png");
  const std::string draw = std::string(RSMC_SOURCE_DIR) + "/plots/study out/study.csv --quantity p --slot 2 --t 2";
  const RunResult figure = run_in(dir.path(), draw);
  ASSERT_EQ(figure.status, 0) << figure.err;
  EXPECT_THAT(figure.err, HasSubstr("bars: ±2 standard errors"));
  EXPECT_SAME_BYTES(read_file(dir / "victim"), "victim");
  EXPECT_FALSE(fs::is_symlink(dir / "out/study.png"));
  EXPECT_EQ(read_file(dir / "out/study.png").substr(0, 4), "\x89PNG");
  const RunResult differences = run_in(dir.path(), draw + " --difference --output out/d.png");
  EXPECT_EQ(differences.status, 0) << differences.err;
  EXPECT_THAT(differences.err, HasSubstr("bars: ±2 standard errors of the paired differences"));
  const RunResult nothing = run_in(dir.path(), draw + " --x horizon");
  EXPECT_EQ(nothing.status, 1);
  EXPECT_THAT(nothing.err, HasSubstr("plots/study: --x horizon: not a varied value of the study (switch.1.2.a, switching)"));
}

}  // namespace
}  // namespace rsmc::test
