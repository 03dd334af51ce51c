// plots/result-set, the reader of result sets behind every script of plots/: what it proves and
// what it refuses, through the scripts themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "output/console.h"
#include "output/digest.h"

#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;

const std::string kPlots = std::string(RSMC_SOURCE_DIR) + "/plots/";

// The regular files of DIR with their bytes, and the names of the rest: what a refusal must leave.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    files[name] = e.is_regular_file() && !e.is_symlink() ? read_file(e.path()) : "(not a regular file)";
  }
  return files;
}

// In the record DIR/run.toml, the line that starts with START becomes LINE (none when empty), and
// the record is sealed again as a run would have written it, unless SEAL is false.
void edit_record(const fs::path& dir, const std::string& start, const std::string& line, bool seal = true) {
  const std::string record = read_file(dir / "run.toml");
  const std::size_t at = record.starts_with(start) ? 0 : record.find("\n" + start) + 1;
  ASSERT_NE(at, 0u) << start;
  const std::size_t end = record.find('\n', at);
  const std::string edited = record.substr(0, at) + (line.empty() ? "" : line + "\n") + record.substr(end + 1);
  write_file(dir / "run.toml", seal ? resealed(edited) : edited);
}

void make_fifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p;
}

class ResultSet : public testing::Test {
 protected:
  // A short run with its tables and record, made once; each case works on a copy of it.
  static void SetUpTestSuite() {
    run_ = new TempDir;
    ASSERT_EQ(run_in(run_->path(), kShortRun + " --tables").status, 0);
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override {
    for (const fs::directory_entry& e : fs::directory_iterator(run_->path())) fs::copy_file(e.path(), set_ / e.path().filename());
  }
  static TempDir* run_;
  TempDir set_;
};
TempDir* ResultSet::run_ = nullptr;

// Every set that the reader cannot prove is refused by each script alike: status 1, one line
// naming the file and the reason, nothing written, nothing of the set changed, and no wait on a
// FIFO or a device (the scripts run under a timeout that a wait would run into).
TEST_F(ResultSet, EveryScriptRefusesASetItCannotProve) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* message;  // the start of the line after "SCRIPT: "
  };
  const auto record = [](const char* start, const char* line) {
    return [=](const fs::path& d) { edit_record(d, start, line); };
  };
  const Case cases[] = {
      {"the six files alone, without a record",
       [](const fs::path& d) {
         for (const char* name : {"run.toml", "moments.csv", "densities.csv"}) fs::remove(d / name);
       },
       "./1emd.dat: not the system's own run, and no record run.toml beside it tells whose it is\n"},
      {"beside a record of another run",
       [](const fs::path& d) {
         const std::string r = read_file(d / "run.toml");
         write_file(d / "run.toml", r.substr(0, r.find("[digests]")) + "[digests]\n\"1emd.dat\" = \"" + std::string(64, '0') + "\"\n");
       },
       "./1emd.dat: not the system's own run, nor that of the record run.toml beside it\n"},
      // A value that no other check can see is wrong: the record's own digest tells.
      {"a model's mean changed by hand",
       [](const fs::path& d) { edit_record(d, "mean = ", "mean = [0.9, 0.1, -0.3, 0.01]", false); },
       "./run.toml: not the record the run wrote: its bytes are not those of its own digest ([record] digest), so "
       "it was changed after the run\n"},
      {"more trajectories than the run's", record("trajectories = ", "trajectories = 2000000"),
       "./run.toml: trajectories = 2000000, where its arguments give 20000: the record was changed after the run\n"},
      {"a negative number of trajectories", record("trajectories = ", "trajectories = -5"),
       "./run.toml: trajectories = -5: not a number of trajectories from 1 to 10^12\n"},
      {"no trajectories", record("trajectories = ", "trajectories = 0"),
       "./run.toml: trajectories = 0: not a number of trajectories from 1 to 10^12\n"},
      {"trajectories as a fraction", record("trajectories = ", "trajectories = 20000.0"),
       "./run.toml: trajectories = 20000.0: not a whole number\n"},
      {"a record that is not TOML", record("trajectories = ", "trajectories = 1e5e5"), "./run.toml: not TOML: "},
      {"an infinite horizon", record("horizon = ", "horizon = 1e999"),
       "./run.toml: horizon = inf: not a finite positive number\n"},
      {"a horizon of no grid", record("horizon = ", "horizon = 0.55"),
       "./run.toml: step = 0.01, horizon = 0.55: the horizon is not a whole multiple of ten steps (horizon/step = "},
      {"a step not of the grid's last point", record("step = ", "step = 0.0125"),
       "./run.toml: last_point = 1.0000000000000007: not the last point of the grid of step 0.0125 to 1.0\n"},
      {"a step not of the arguments",
       [](const fs::path& d) {
         edit_record(d, "step = ", "step = 0.0125");
         edit_record(d, "last_point = ", "");
       },
       "./run.toml: step = 0.0125, where its arguments give 0.01: the record was changed after the run\n"},
      {"a progress period not of the trajectories", record("progress_every = ", "progress_every = 20000"),
       "./run.toml: progress_every = 20000: not the progress period of 20000 trajectories (10000)\n"},
      {"no segment", record("engine = ", "engine = \"system\"\nsegment_size = 0"),
       "./run.toml: segment_size = 0: not a segment size from 1 to 10^6\n"},
      {"no arguments", record("arguments = ", ""), "./run.toml: no arguments in it\n"},
      {"a value not of the program's form",
       [](const fs::path& d) {
         std::string bytes = read_file(d / "1emd.dat");
         bytes.replace(bytes.find("E+00"), 4, "X+00");
         write_file(d / "1emd.dat", bytes);
       },
       "./1emd.dat: not a result file of this program (11 records of 7 values expected after the header)\n"},
      {"densities.csv of another run",
       [](const fs::path& d) { write_file(d / "densities.csv", read_file(d / "densities.csv") + "0,all,1,-4,-3.92,0,0\n"); },
       "./densities.csv: tables of another run than the result files beside it (their record run.toml gives it another "
       "digest)\n"},
      {"a FIFO at a result file", [](const fs::path& d) { make_fifo(d / "3epl.dat"); }, "./3epl.dat: not a regular file\n"},
      {"a FIFO at the record", [](const fs::path& d) { make_fifo(d / "run.toml"); }, "./run.toml: not a regular file\n"},
      {"a directory at the record",
       [](const fs::path& d) {
         fs::remove(d / "run.toml");
         fs::create_directory(d / "run.toml");
       },
       "./run.toml: not a regular file\n"},
      {"a FIFO at moments.csv", [](const fs::path& d) { make_fifo(d / "moments.csv"); }, "./moments.csv: not a regular file\n"},
      {"a link to /dev/zero at densities.csv",
       [](const fs::path& d) {
         fs::remove(d / "densities.csv");
         fs::create_symlink("/dev/zero", d / "densities.csv");
       },
       "./densities.csv: not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const fs::directory_entry& e : fs::directory_iterator(set_.path())) fs::copy_file(e.path(), dir / e.path().filename());
    c.make(dir.path());
    const std::map<std::string, std::string> before = contents(dir.path());
    for (const char* script : {"check-record", "tables", "draw"}) {
      SCOPED_TRACE(script);
      TempDir out;
      const std::string target = std::string(script) == "check-record" ? "" : " '" + out.path().string() + "'";
      const RunResult r = run_in(dir.path(), "timeout 10 " + kPlots + script + " ." + target);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, testing::StartsWith("plots/" + std::string(script) + ": " + c.message));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(fs::is_empty(out.path()));
      EXPECT_EQ(contents(dir.path()), before);
    }
  }
}

// A name in a message, from any script or the program, is one line of valid UTF-8, shown alike:
// its characters as they are, but each control character, backslash and byte of no valid UTF-8
// sequence as \xNN. The name: a newline, a backslash, a stray byte, a C1 control and an accented
// letter; its directory holds the six files without their record.
TEST_F(ResultSet, EveryScriptShowsANameAsTheProgramDoes) {
  const std::string name = "a\nb\\c\xFF\xC2\x85\xC3\xA9";
  const std::string shown = "a\\x0Ab\\x5Cc\\xFF\\xC2\\x85\xC3\xA9";
  TempDir home;
  write_file(home / ".name", name);
  fs::create_directory(home / name);
  fs::create_directory(home / "out");
  for (const char* file : {"1emd.dat", "2emd.dat", "3epl.dat", "4ep1.dat", "5ep2.dat", "6eplk.dat"})
    fs::copy_file(set_ / file, home / name / file);
  struct Case {
    const char* what;
    std::string command;  // NAME the name
    std::string err;      // the line's start, SHOWN the name shown
  };
  const Case cases[] = {
      {"check-record", kPlots + "check-record NAME", "plots/check-record: SHOWN/1emd.dat: not the system's own run"},
      {"tables", kPlots + "tables NAME out", "plots/tables: SHOWN/1emd.dat: not the system's own run"},
      {"tables, no such directory", kPlots + "tables NAMEx out", "plots/tables: SHOWNx: no such directory"},
      {"draw", kPlots + "draw NAME out", "plots/draw: SHOWN/1emd.dat: not the system's own run"},
      {"draw, no such directory", kPlots + "draw NAMEx", "plots/draw: SHOWNx: no such directory"},
      {"step-study", kPlots + "step-study --trajectories NAME out", "plots/step-study: SHOWN: not a number of trajectories"},
      {"study", kPlots + "study NAME/s.csv", "plots/study: SHOWN/s.csv: "},
      {"the program", std::string(RSMC_EXE) + " --model NAME/m.toml", "rsmc: --model: File does not exist: SHOWN/m.toml"},
  };
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run_in(home.path(), "timeout 20 " + with(c.command, "NAME", "\"$(cat .name)\""));
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, testing::StartsWith(with(c.err, "SHOWN", shown)));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The reader knows the program's progress period for any number of trajectories: a record that
// names the program's own is read.
TEST_F(ResultSet, TheProgressPeriodIsTheProgramsForAnySize) {
  for (const std::int64_t trajectories : {10000000LL, 10000001LL, 20000001LL, 50000001LL, 999999999999LL, 1000000000000LL}) {
    SCOPED_TRACE(trajectories);
    const std::string n = std::to_string(trajectories);
    edit_record(set_.path(), "arguments = ", "arguments = [\"--trajectories\", \"" + n + "\", \"--tables\"]");
    edit_record(set_.path(), "trajectories = ", "trajectories = " + n);
    edit_record(set_.path(), "progress_every = ", "progress_every = " + std::to_string(progress_period(trajectories)));
    const RunResult r = run_in(set_.path(), kPlots + "check-record .");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "record\n");
  }
}

// The system's own run writes no record, and its files are the same bytes everywhere: alone, they
// are read as its 10^6 trajectories, as a record saying so would have them read; one file of
// another run among them (a run killed between its renames) makes a set no one run wrote.
TEST(ResultSetSystemRun, TheSystemsOwnFilesAloneAreItsRun) {
  TempDir run, vouched, out, out_vouched;
  ASSERT_EQ(run_in(run.path(), RSMC_EXE).status, 0);
  RunResult r = run_in(run.path(), kPlots + "check-record .");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "none\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(run_in(run.path(), kPlots + "tables . '" + out.path().string() + "'").status, 0);

  std::string record = "arguments = []\ntrajectories = 1000000\nstep = 0.01\nhorizon = 1.0\n[digests]\n";
  for (const char* name : kResultNames) {
    fs::copy_file(run / name, vouched / name);
    record += std::string("\"") + name + "\" = \"" + sha256_hex(read_file(run / name)) + "\"\n";
  }
  write_file(vouched / "run.toml", record);
  ASSERT_EQ(run_in(vouched.path(), kPlots + "tables . '" + out_vouched.path().string() + "'").status, 0);
  for (const char* table : {"probabilities.txt", "moments1.txt", "moments2.txt", "density1.txt", "density2.txt", "density.txt"})
    EXPECT_SAME_BYTES(read_file(out / table), read_file(out_vouched / table)) << table;

  // One digit of 4ep1.dat changed: no longer the system's, beside five that are.
  std::string density = read_file(run / "4ep1.dat");
  const std::size_t digit = density.find_first_of("123456789", density.find("\r\n") + 20);
  density[digit] = density[digit] == '9' ? '8' : static_cast<char>(density[digit] + 1);
  write_file(run / "4ep1.dat", density);
  for (const char* script : {"check-record .", "tables . ."}) {
    r = run_in(run.path(), kPlots + script);
    EXPECT_EQ(r.status, 1) << script;
    EXPECT_THAT(r.err, testing::EndsWith(": ./4ep1.dat: of another run than 1emd.dat beside it (the system's own run "
                                         "writes other bytes): the set is mixed\n"))
        << script;
  }
}

// The outputs are made under fresh names created where they go, never through a link planted at a
// name a script could be expected to use (here the name beside the output with the script's own
// process number, whose link the target was once written through).
TEST_F(ResultSet, OutputsAreNeverWrittenThroughAPlantedLink) {
  const std::pair<const char*, const char*> cases[] = {{"tables", "probabilities.txt"}, {"draw", "probabilities.png"}};
  for (const auto& [script, output] : cases) {
    SCOPED_TRACE(script);
    TempDir out;
    write_file(out / "victim", "victim");
    const std::string planted = std::string(".") + output + ".tmp-";
    // exec keeps the process number that the link is named with.
    const RunResult r = run_in(set_.path(), "sh -c 'ln -s \"$1/victim\" \"$1/" + planted + "$$\" && exec " + kPlots + script +
                                                " . \"$1\"' sh '" + out.path().string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_BYTES(read_file(out / "victim"), "victim");
    EXPECT_FALSE(fs::is_symlink(out / output));
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(out.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names.size(), std::string(script) == "tables" ? 10u : 5u);  // the outputs, the victim, the link
  }
}

}  // namespace
}  // namespace rsmc::test
