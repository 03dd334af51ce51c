#pragma once

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rsmc {

// The bytes of the six result files, file 1 (1emd.dat) first.
using ResultContents = std::array<std::string, 6>;
// The bytes of the tables, moments.csv first, then densities.csv.
using TableContents = std::array<std::string, 2>;

// The names of the result files by their unit, the number the diagnostics name them by: the six
// files 1 .. 6, the record of a run with options 7, the tables 8 and 9.
inline constexpr std::array<const char*, 9> kUnitNames = {"1emd.dat", "2emd.dat",  "3epl.dat",
                                                          "4ep1.dat", "5ep2.dat",  "6eplk.dat",
                                                          "run.toml", "moments.csv", "densities.csv"};
inline constexpr int kRecordUnit = 7;
// The file locked in place of a directory that cannot be opened to be read, and left there.
inline constexpr const char* kLockFileName = ".rsmc.lock";
inline constexpr int kTableUnits[2] = {8, 9};

// The units of a run's files in the order in which they are written: 4, 5, 6, 1, 2, 3 (WITH_SIX),
// then the tables (WITH_TABLES), then the record (WITH_RECORD), last, once the results are in place.
std::vector<int> writing_order(bool with_record, bool with_tables, bool with_six = true);

// The files a run replaces at its end, in the directory held when they were checked, whatever
// has become of its name or of the files' names meanwhile. Each file's bytes are set once the run
// is finished, then write() replaces them all.
class ResultSet {
 public:
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;
  ResultSet(ResultSet&& other) noexcept;
  ~ResultSet();

  // The names in the order in which they are written.
  std::vector<std::string> names() const;
  // The bytes to come of the file of UNIT, which must be one of the set.
  std::string& bytes(int unit);

  // Replaces the files whole, each with its bytes, which must all have been set. Every file is
  // first written in full to a temporary file beside it (".1emd.dat.tmp-PID"), reserved on the
  // file system, given the old file's mode and, where the process may, its owner, and flushed to
  // the disk. A failure meanwhile removes every temporary file and leaves every name as it was:
  // 38 for a file that cannot be written (beyond the file-size limit, no space, a device error),
  // 28 for one that cannot be closed. Then the set is committed: each temporary file is exchanged
  // with its name (or, for a new name, renamed to it without replacing one made meanwhile), in the
  // writing order, the old files that the exchanges left at the temporary names are removed and
  // the directory is flushed. A name that cannot be replaced then (another user's name planted in
  // a directory with the sticky bit, a directory made at it, a device error) undoes the exchanges
  // before it, so that no name is replaced, and the complete results are moved into a new
  // directory beside them, "rsmc-results-TIME-PID", which the diagnostic (38) names. The commit
  // runs in a child process of a session of its own, which neither the signals sent to the run's
  // process group (a terminal's, or mpirun's escalation to SIGKILL) nor the end of this process
  // reach, and which holds the directory's lock until it is done; where no process can be made,
  // this process commits. Every blockable signal is held back meanwhile and takes effect
  // afterwards. A failed flush of the directory after every name is replaced ends the run with 38
  // and a line that says so. A link at a name, symbolic or hard, is replaced by the new file; its
  // target keeps its bytes.
  void write();

 private:
  friend ResultSet check_result_files(const std::string& dir, const std::vector<int>& units);

  struct File {
    int unit;
    const char* name;
    std::optional<std::string> bytes{};
    std::string path{};  // full path, for messages only
    bool read_only = false;
    // What the new file takes over from a regular file at the name; a new name, or a link, gets
    // the mode that creating it would give.
    bool replaces_file = false;
    struct stat old{};
    std::string temp{};  // the temporary file's name in the directory, while it exists
    // How the commit put the new file at the name, for undoing it.
    enum class Placed { no, exchanged, created, renamed } placed = Placed::no;
  };

  ResultSet() = default;
  File& file(int unit);
  [[noreturn]] void fail(int number, const File& f, const char* reason) const;
  [[noreturn]] void abandon_temporaries(int number, const File& f, int reason);
  struct Commit;
  bool place(File& f, Commit& outcome);
  bool unplace(File& f);
  void keep_results(Commit& outcome, const std::vector<std::string>& keeping);
  void commit(Commit& outcome, const std::vector<std::string>& keeping);
  void commit_in_a_session_of_its_own(Commit& outcome, const std::vector<std::string>& keeping);
  [[noreturn]] void report_failed_commit(const Commit& outcome, const std::vector<std::string>& keeping) const;
  void check_directory_takes(const File& f) const;
  int create_temporary(File& f);
  void write_temporary(File& f);
  void remove_leftover_temporaries() const;

  int directory_ = -1;  // held by a descriptor
  int lock_ = -1;       // the directory opened to be locked, while the run lasts
  int lock_file_ = -1;  // the lock file, for a directory that cannot be opened to be read
  // Descriptors held from the start for the end, which needs this many beside those it holds: a
  // run under a low limit of open files (ulimit -n) is refused at its start, not at its end.
  static constexpr int kEndDescriptors = 2;
  int reserve_[kEndDescriptors] = {-1, -1};
  mode_t new_file_mode_ = 0644;
  std::vector<File> files_;  // in the writing order
};

// Start-up, before anything else is done: makes sure standard input, output and error are open
// (on /dev/null where closed), holds the output directory DIR ("." the working directory) by a
// descriptor, and checks the names of UNITS (as writing_order gives them) in it, in the order of
// their units, creating and changing nothing. A name that cannot be replaced ends the run: with
// diagnostic 9 where the directory may not take a new file there (permission denied), 30 where
// the name holds a directory, FIFO, socket or device or cannot be looked up. An existing regular
// file that may only be read, or that has no write permission bit at all (so root too finds it
// read-only), is found here: the first such file in the writing order ends the run with 47 before
// anything is simulated. So is a limit of open files that would leave the end no descriptor to
// write with (30, "Too many open files"): the descriptors the end needs are held from here on.
// A symbolic link at a name is no obstacle: it is replaced, and what it
// points to is never touched. Messages name the file's full path and the system's reason.
ResultSet check_result_files(const std::string& dir, const std::vector<int>& units);

}  // namespace rsmc
