/*
 * Runs a set of model points, each on several streams, by starting this same program once for each
 * run, and gathers the runs' tables into one. run_study lists the runs and gives them their
 * directories; complete sorts out those already finished, run_pending starts the others and puts
 * them to the same test, and study_table reads back the complete ones. A run hands its results
 * over in files, and StudyState carries the marks from step to step. Runs, directory descriptors
 * and marks share one index, p * replicas + b.
 */
#include "program/study.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include "base/build.h"
#include "base/diagnostics.h"
#include "base/write_all.h"
#include "engine_system/block_loop.h"
#include "input/study_file.h"
#include "output/digest.h"
#include "run/run_config.h"

extern char** environ;

namespace rsmc {
namespace {

// NaN marks an absent number: it spreads through sums, so a mean over replicas with one absent
// value is absent too, and field writes it as an empty cell.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// A number as study.csv writes it: the shortest digits that read back as X; nothing for none.
std::string field(double x) {
  if (std::isnan(x)) return "";
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, x).ptr);
}

// One run of a study: point P (from 0) on stream K, in DIR/NAME.
struct StudyRun {
  std::size_t point;
  std::uint32_t stream;
  std::string name;
  std::vector<std::string> arguments;  // as its record holds them
};

// The whole file NAME in the directory DIRFD, not through a link; nothing if it cannot be read.
std::optional<std::string> file_in(int dirfd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name, which the regular-file test
  // below then turns down.
  const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace();
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) bytes->append(buffer, static_cast<std::size_t>(n));
    if (n < 0) bytes.reset();
  }
  close(fd);
  return bytes;
}

// Writes BYTES as NAME in DIRFD whole: a fresh temporary file beside it, never through a link,
// renamed over it. Empty when written, else why not.
std::string replace_in(int dirfd, const std::string& name, const std::string& bytes) {
  const std::string temporary = "." + name + ".tmp-" + std::to_string(getpid());
  // Clears a leftover of an earlier process with the same number, which O_EXCL would otherwise
  // refuse.
  unlinkat(dirfd, temporary.c_str(), 0);
  const int fd = openat(dirfd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  // Synced before the rename, so that after a crash NAME does not stand for contents that never
  // reached the disk.
  const bool written = write_all(fd, bytes) && fsync(fd) == 0;
  // Kept now, because close may change errno; the later value counts only if the writing itself
  // went well.
  const int why = errno;
  if (close(fd) != 0 || !written || renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) {
    const int error = written ? errno : why;
    unlinkat(dirfd, temporary.c_str(), 0);
    return std::strerror(error);
  }
  return "";
}

// Whether the run in RUNFD is complete as the study asks for it: its record is of this build and
// these arguments, the model file beside it is the point's, and every file the record names has
// the digest it states, the tables among them.
bool complete(int runfd, const StudyRun& run, const std::string& model) {
  const std::optional<std::string> record = file_in(runfd, "run.toml");
  // An absent model file is an empty optional, which compares unequal to any string, so it needs
  // no test of its own. The same holds below for a build or argument that is absent or not a
  // string.
  if (!record || file_in(runfd, "model.toml") != model) return false;
  toml::table r;
  try {
    r = toml::parse(*record);
  } catch (const toml::parse_error&) {
    return false;
  }
  if (r["build"].value<std::string>() != std::string(build_id())) return false;
  const toml::array* arguments = r["arguments"].as_array();
  if (arguments == nullptr || arguments->size() != run.arguments.size()) return false;
  for (std::size_t i = 0; i < run.arguments.size(); ++i)
    if (arguments->get(i)->value<std::string>() != run.arguments[i]) return false;
  const toml::table* digests = r["digests"].as_table();
  // Both tables are asked for by name, since a record with an empty digest table would pass the
  // loop below without one file being read.
  if (digests == nullptr || !digests->contains("moments.csv") || !digests->contains("densities.csv")) return false;
  for (auto&& [name, digest] : *digests) {
    const std::optional<std::string> bytes = file_in(runfd, std::string(name.str()));
    if (!bytes || digest.value<std::string>() != sha256_hex(*bytes)) return false;
  }
  return true;
}

// A table of the run's: its header's columns and its rows, each split at its commas.
struct Csv {
  std::map<std::string, std::size_t> column;
  std::vector<std::vector<std::string>> rows;

  explicit Csv(const std::string& text) {
    std::size_t at = 0;
    bool header = true;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      std::vector<std::string> fields;
      // Empty fields keep their place, so columns stay aligned: "a,,b" gives three fields and "a,"
      // gives two. Quotes have no special meaning.
      for (std::size_t from = at;;) {
        const std::size_t comma = std::min(text.find(',', from), end);
        fields.push_back(text.substr(from, comma - from));
        if (comma >= end) break;
        from = comma + 1;
      }
      if (header)
        for (std::size_t i = 0; i < fields.size(); ++i) column[fields[i]] = i;
      else
        rows.push_back(std::move(fields));
      header = false;
      at = end + 1;
    }
  }

  static double number(const std::string& s) { return s.empty() ? kNone : std::strtod(s.c_str(), nullptr); }
  // An unknown column or a short row reads as empty text, which number turns into NaN; since
  // comparisons with NaN are false, such a row matches no time and no cell. The reference points
  // into ROW or to the static string, so it must not outlive ROW.
  const std::string& at(const std::vector<std::string>& row, const std::string& name) const {
    static const std::string none;
    const auto c = column.find(name);
    return c == column.end() || c->second >= row.size() ? none : row[c->second];
  }
};

// Absolute up to 1 and relative beyond: at b = 100 the times may differ by 1e-7. Times made by
// adding steps need this, as ten steps of 0.1 sum to 0.9999999999999999, not 1.
bool same_time(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// An estimate and its standard error read from one run, or why not.
struct Estimate {
  double value = kNone;
  double se = kNone;
  std::string cell;  // a density's cell, its left edge as densities.csv writes it
  std::string why;
};

// Takes the first row of the slot and time. An absent row or column is told in WHY and costs the
// study a row, whereas an empty cell is an estimate of NaN with WHY empty, and its row is written
// with blanks.
Estimate moment_of(const Csv& moments, const StudyQuantity& q, double t) {
  for (const auto& row : moments.rows)
    if (moments.at(row, "slot") == q.slot && same_time(Csv::number(moments.at(row, "t")), t)) {
      if (moments.column.count(q.column) == 0) break;
      return {Csv::number(moments.at(row, q.column)), Csv::number(moments.at(row, q.column + "_se")), "", ""};
    }
  return {kNone, kNone, "", "no " + q.column + " of slot " + q.slot + " at t = " + field(t) + " in moments.csv"};
}

Estimate density_of(const Csv& densities, const StudyQuantity& q) {
  for (const auto& row : densities.rows) {
    const std::string& c = densities.at(row, "component");
    if (densities.at(row, "slot") != q.slot || (c != q.component && c != std::to_string(q.index)) ||
        !same_time(Csv::number(densities.at(row, "t")), q.t))
      continue;
    const double left = Csv::number(densities.at(row, "left"));
    const double right = Csv::number(densities.at(row, "right"));
    // Cells are half open, so an X on a shared edge falls in one cell: with [0, 1) and [1, 2), 1
    // is in the second. An X on the last right edge is in none.
    if (q.x >= left && q.x < right)
      return {Csv::number(densities.at(row, "density")), Csv::number(densities.at(row, "density_se")), densities.at(row, "left"), ""};
  }
  return {kNone, kNone, "", "no density of " + q.component + " in slot " + q.slot + " at t = " + field(q.t) + " in densities.csv"};
}

constexpr const char* kStudyUsage =
    "Usage: rsmc study STUDY.toml --output DIR [--threads N]\n"
    "\n"
    "Runs every point of the study file STUDY.toml on each of its streams, each run into a\n"
    "directory DIR/pNNN-sK of its own (its model.toml, result files, tables and run.toml), at most\n"
    "N at once (default: one for each core the process may run on), skipping the runs whose record\n"
    "proves them complete, and writes DIR/study.csv. docs/study.md describes the study file.\n"
    "Exit status: 0 when every run is complete; 1 when a run failed (the others are kept and in\n"
    "the table); 2 for a bad study file or argument, before any run.\n";

[[noreturn]] void refuse_study(const std::string& why) { refuse_run("study: " + why + " (see rsmc --help)"); }

// A study's runs as they stand: their directories, and which are complete or failed.
struct StudyState {
  const Study& study;
  std::string output;
  int dirfd;
  // Point by point, and within a point replica by replica; runfd, done and failed have the same
  // order and length.
  std::vector<StudyRun> runs;
  std::vector<int> runfd;
  std::vector<char> done, failed;
};

// Runs the PENDING runs of S, at most THREADS at once with the threads shared among them (each
// run's bytes are those of the run alone, on any threads), and marks each done or failed.
void run_pending(StudyState& s, const std::vector<std::size_t>& pending, int threads, std::size_t finished) {
  const Study& study = s.study;
  const std::vector<StudyRun>& runs = s.runs;
  const std::string& output = s.output;
  const int dirfd = s.dirfd;
  std::vector<int>& runfd = s.runfd;
  std::vector<char>& done = s.done;
  std::vector<char>& failed = s.failed;
  // At least 1, even with nothing pending, because the next line divides by it. With 8 threads, 3
  // pending runs go together on 8 / 3 = 2 threads each, and 20 go 8 at a time on one each.
  const int at_once = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), std::max<std::size_t>(pending.size(), 1)));
  const std::string each = std::to_string(std::max(1, threads / at_once));
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  const auto error_file = [&](std::size_t i) { return "." + runs[i].name + ".stderr"; };
  while (next < pending.size() || !running.empty()) {
    // Fills the free places first, then waits below for a single child to end. A run that cannot
    // be started is marked failed and takes no place.
    while (next < pending.size() && static_cast<int>(running.size()) < at_once) {
      const std::size_t i = pending[next++];
      const StudyRun& run = runs[i];
      if (const std::string why = replace_in(runfd[i], "model.toml", study.points[run.point].model); !why.empty()) {
        std::fprintf(stderr, "rsmc: study: %s/%s/model.toml: %s\n", escaped(output).c_str(), run.name.c_str(), why.c_str());
        failed[i] = 1;
        continue;
      }
      // The run's standard error goes to a hidden file beside its directory, so that runs side by
      // side do not mix their lines. If it cannot be opened, the run writes to the study's own.
      const int err = openat(dirfd, error_file(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      std::vector<std::string> words = {"rsmc"};
      words.insert(words.end(), run.arguments.begin(), run.arguments.end());
      // Joins the command line but not run.arguments, which complete compares with the record: the
      // test does not depend on N.
      words.insert(words.end(), {"--threads", each});
      std::vector<char*> args;
      for (std::string& w : words) args.push_back(w.data());
      args.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // Relative names among the arguments are thus resolved in the run's own directory.
      posix_spawn_file_actions_addfchdir_np(&actions, runfd[i]);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
      pid_t pid = 0;
      // Starts this same executable whatever the PATH or the new working directory, so the run's
      // build is the one complete asks for.
      const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (err >= 0) close(err);
      if (spawned != 0) {
        std::fprintf(stderr, "rsmc: study: %s: not started (%s)\n", run.name.c_str(), std::strerror(spawned));
        failed[i] = 1;
        continue;
      }
      running[pid] = i;
    }
    if (running.empty()) break;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const std::size_t i = it->second;
    running.erase(it);
    const std::string said = file_in(dirfd, error_file(i)).value_or("");
    unlinkat(dirfd, error_file(i).c_str(), 0);
    // A run ended by a signal gets the shell's form, 128 plus its number: SIGKILL, 9, shows as
    // 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    // Status 0 alone is not enough; the run must pass the same test that lets a later study skip
    // it.
    if (code == 0 && complete(runfd[i], runs[i], study.points[runs[i].point].model)) {
      done[i] = 1;
      std::printf("rsmc study: %s done (%zu of %zu)\n", runs[i].name.c_str(), ++finished, runs.size());
      std::fflush(stdout);
    } else {
      failed[i] = 1;
      const std::string line = said.substr(0, said.find('\n'));
      std::fprintf(stderr, "rsmc: study: %s/%s: the run ended with status %d%s%s\n", escaped(output).c_str(),
                   runs[i].name.c_str(), code, line.empty() ? "" : ": ", escaped(line).c_str());
    }
  }

}

// study.csv of S, with POINTS, the points in it, and PROBLEMS, the quantities of complete runs
// that their tables lack, each named on standard error.
std::string study_table(const StudyState& s, std::size_t& points_written, std::size_t& problems) {
  const Study& study = s.study;
  const std::vector<StudyRun>& runs = s.runs;
  const std::vector<int>& runfd = s.runfd;
  const std::vector<char>& done = s.done;
  // The table: a row for each complete point and quantity, over its replicas.
  const int B = study.replicas;
  std::string table = "point";
  for (const std::string& name : study.varied) table += "," + name;
  table += ",quantity,slot,t,cell,estimate,se,replicas,replica_sd,replica_se_mean,difference,difference_se,difference_se_independent\n";
  struct Row {
    std::string quantity, slot, t;
  };
  // The order of these rows, times by moments and then the densities, is the order in which the
  // filling loop below advances r; a change to one needs the same change in the other.
  std::vector<Row> rows;
  for (const double t : study.times)
    for (const StudyQuantity& q : study.moments) rows.push_back({q.column, q.slot, field(t)});
  for (const StudyQuantity& q : study.densities) rows.push_back({q.component + "_density", q.slot, field(q.t)});
  // The estimates of every run: [point][row][replica].
  std::vector<std::vector<std::vector<Estimate>>> found(study.points.size());
  for (std::size_t p = 0; p < study.points.size(); ++p) {
    bool whole = true;
    for (int b = 0; b < B; ++b) whole = whole && done[p * static_cast<std::size_t>(B) + static_cast<std::size_t>(b)];
    // One incomplete replica leaves the whole point out. Its entry in FOUND stays empty, which is
    // the mark the loops below test.
    if (!whole) continue;
    found[p].assign(rows.size(), std::vector<Estimate>(static_cast<std::size_t>(B)));
    for (int b = 0; b < B; ++b) {
      const std::size_t i = p * static_cast<std::size_t>(B) + static_cast<std::size_t>(b);
      const Csv moments(file_in(runfd[i], "moments.csv").value_or(""));
      const Csv densities(file_in(runfd[i], "densities.csv").value_or(""));
      std::size_t r = 0;
      for (const double t : study.times)
        for (const StudyQuantity& q : study.moments) found[p][r++][static_cast<std::size_t>(b)] = moment_of(moments, q, t);
      for (const StudyQuantity& q : study.densities) {
        found[p][r++][static_cast<std::size_t>(b)] = density_of(densities, q);
      }
    }
  }
  for (std::size_t p = 0; p < study.points.size(); ++p) {
    if (found[p].empty()) continue;
    ++points_written;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<Estimate>& e = found[p][r];
      if (!e.front().why.empty()) {
        std::fprintf(stderr, "rsmc: study: %s: %s\n", runs[p * static_cast<std::size_t>(B)].name.c_str(), e.front().why.c_str());
        ++problems;
        continue;
      }
      double mean = 0.0, variance = 0.0, se_mean = 0.0;
      // VARIANCE sums the squared errors, and its root over B is the error of a mean of
      // independent runs: errors 0.3 and 0.4 give 0.5 / 2 = 0.25, while se_mean gives 0.35.
      for (const Estimate& x : e) mean += x.value / B, variance += x.se * x.se, se_mean += x.se / B;
      double spread = kNone;
      if (B > 1) {
        double squares = 0.0;
        for (const Estimate& x : e) squares += (x.value - mean) * (x.value - mean);
        spread = std::sqrt(squares / (B - 1));
      }
      // The difference from the first point, stream by stream: its draws are this point's.
      double difference = kNone, difference_se = kNone, independent = kNone;
      // Without a complete first point that has this quantity there is nothing to compare with,
      // and the three difference fields stay empty.
      if (!found.front().empty() && found.front()[r].front().why.empty()) {
        const std::vector<Estimate>& first = found.front()[r];
        double first_variance = 0.0;
        difference = 0.0;
        for (int b = 0; b < B; ++b) {
          difference += (e[static_cast<std::size_t>(b)].value - first[static_cast<std::size_t>(b)].value) / B;
          first_variance += first[static_cast<std::size_t>(b)].se * first[static_cast<std::size_t>(b)].se;
        }
        if (B > 1) {
          double squares = 0.0;
          for (int b = 0; b < B; ++b) {
            // Replica b of both points has the same stream, so the error comes from the spread of
            // the paired differences: 1 and 3 have mean 2 and squares 1 + 1, giving sqrt(2 / 1 /
            // 2) = 1.
            const double d = e[static_cast<std::size_t>(b)].value - first[static_cast<std::size_t>(b)].value - difference;
            squares += d * d;
          }
          difference_se = std::sqrt(squares / (B - 1) / B);
        }
        // The error the difference would have if the two points shared no draws, to be read
        // against difference_se; the first point against itself has none.
        independent = p == 0 ? 0.0 : std::sqrt(variance + first_variance) / B;
      }
      table += std::to_string(p + 1);
      for (const std::string& value : study.points[p].values) table += "," + value;
      table += "," + rows[r].quantity + "," + rows[r].slot + "," + rows[r].t + "," + e.front().cell + "," + field(mean) + "," +
               field(std::sqrt(variance) / B) + "," + std::to_string(B) + "," + field(spread) + "," + field(se_mean) + "," +
               field(difference) + "," + field(difference_se) + "," + field(independent) + "\n";
    }
  }
  return table;
}

}  // namespace

// Does not return: a refusal or std::exit ends the process. The order of the steps is fixed, since
// run_pending needs the directories opened here and study_table the marks run_pending leaves.
void run_study(int argc, const char* const* argv) {
  CLI::App app;
  // Called without a name, this drops CLI11's own --help, so the study's usage text is the one
  // printed.
  app.set_help_flag();
  std::string study_file, output;
  int threads = 0;
  if (argc == 3 && (std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h")) {
    std::fputs(kStudyUsage, stdout);
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
  }
  app.add_option("file", study_file)->required()->check(CLI::ExistingFile.description(""))->type_name("STUDY.toml");
  app.add_option("--output", output)->required()->type_name("DIR")->check(CLI::ExistingDirectory.description(""));
  app.add_option("--threads", threads)->type_name("N")->check(CLI::Range(1, kMostThreads).description(""));
  try {
    // Skips one word so that argv[1], the command's own name, stands where CLI11 expects the
    // program's.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    refuse_study(escaped(e.what()));
  }
  const Study study = read_study_file(study_file);
  if (threads == 0) threads = thread_count();
  const int dirfd = open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) refuse_study("--output " + escaped(output) + ": " + std::strerror(errno));

  std::vector<StudyRun> runs;
  // Zero-padded so the names sort by point: 3 digits up to 999 points (p007), 4 from 1000 (p0007).
  const std::size_t width = std::max<std::size_t>(3, std::to_string(study.points.size()).size());
  for (std::size_t p = 0; p < study.points.size(); ++p)
    for (int b = 0; b < study.replicas; ++b) {
      // Every point takes the same streams, from study.stream upwards, which the paired
      // differences in study_table rest on.
      StudyRun run{p, study.stream + static_cast<std::uint32_t>(b), {}, study.points[p].arguments};
      const std::string number = std::to_string(p + 1);
      run.name = "p" + std::string(width - number.size(), '0') + number + "-s" + std::to_string(run.stream);
      // Goes in ahead of the last three arguments, so a point needs at least three. Place matters,
      // because complete compares the arguments one by one in order.
      run.arguments.insert(run.arguments.end() - 3, {"--stream", std::to_string(run.stream)});
      runs.push_back(std::move(run));
    }

  // Each run's directory, made where missing and never reached through a link, and whether its
  // record proves it complete already.
  StudyState state{study, output, dirfd, std::move(runs), {}, {}, {}};
  const std::vector<StudyRun>& all = state.runs;
  std::vector<int>& runfd = state.runfd;
  std::vector<char>& done = state.done;
  std::vector<char>& failed = state.failed;
  // -1 stands for a directory not opened; such a run is marked failed and never pending, so its
  // descriptor is not used.
  runfd.assign(all.size(), -1);
  done.assign(all.size(), 0);
  failed.assign(all.size(), 0);
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const StudyRun& run = all[i];
    if (mkdirat(dirfd, run.name.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "rsmc: study: %s/%s: %s\n", escaped(output).c_str(), run.name.c_str(), std::strerror(errno));
      failed[i] = 1;
      continue;
    }
    runfd[i] = openat(dirfd, run.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (runfd[i] < 0) {
      std::fprintf(stderr, "rsmc: study: %s/%s: not a directory of the study's own (%s)\n", escaped(output).c_str(),
                   run.name.c_str(), std::strerror(errno));
      failed[i] = 1;
    } else if (complete(runfd[i], run, study.points[run.point].model)) {
      done[i] = 1;
    } else {
      pending.push_back(i);
    }
  }
  const std::size_t skipped = static_cast<std::size_t>(std::count(done.begin(), done.end(), 1));
  std::printf("rsmc study: %zu runs of %zu points, %zu complete already, %zu to run on %d threads\n", all.size(),
              study.points.size(), skipped, pending.size(), threads);
  std::fflush(stdout);

  run_pending(state, pending, threads, skipped);
  std::size_t points_written = 0, problems = 0;
  // Made even after failures, from the points whose runs are all complete, whether they ran now or
  // earlier.
  const std::string table = study_table(state, points_written, problems);
  if (const std::string why = replace_in(dirfd, "study.csv", table); !why.empty()) {
    std::fprintf(stderr, "rsmc: study: %s/study.csv: %s\n", escaped(output).c_str(), why.c_str());
    std::exit(1);
  }
  const std::size_t failures = static_cast<std::size_t>(std::count(failed.begin(), failed.end(), 1));
  std::printf("rsmc study: wrote %s/study.csv: %zu of %zu points\n", output.c_str(), points_written, study.points.size());
  if (std::fflush(stdout) != 0) std::exit(1);
  if (failures > 0)
    std::fprintf(stderr, "rsmc: study: %zu of %zu runs failed; study.csv holds the points whose every run is complete\n",
                 failures, all.size());
  if (problems > 0)
    std::fprintf(stderr, "rsmc: study: %zu rows are not in study.csv: their quantities are not in the runs' tables\n", problems);
  if (failures > 0 || problems > 0) std::exit(1);
  std::exit(0);
}

}  // namespace rsmc
