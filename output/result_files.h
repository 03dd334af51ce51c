#pragma once

#include <array>
#include <string>

namespace rsmc {

// The bytes of the six result files, file 1 (1emd.dat) first.
using ResultContents = std::array<std::string, 6>;
// The bytes of the tables, moments.csv (unit 8) first, then densities.csv (unit 9).
using TableContents = std::array<std::string, 2>;

// Start-up, before anything else is done: makes sure standard input, output and error are open
// (on /dev/null where closed), holds the output directory by a descriptor, and checks the names
// 1emd.dat .. 6eplk.dat in it, in that order, creating and changing nothing. A name that cannot be
// replaced ends the run: with diagnostic 9 where the directory may not take a new file there
// (permission denied), 30 where the name holds a directory, FIFO, socket or device or cannot be
// looked up. An existing regular file that may only be read, or that has no write permission bit
// at all (so root too finds it read-only), is found here: the first such file in the writing
// order (4, 5, 6, 1, 2, 3) ends the run with 47 before anything is simulated. A symbolic link at a
// name is no obstacle: it is replaced, and what it points to is never touched. Messages name the
// file's full path and the system's reason.
// DIR is the output directory ("." the working directory); WITH_RECORD adds run.toml, unit 7,
// the record of a run with options, checked and written like the result files; WITH_TABLES the
// tables moments.csv and densities.csv, units 8 and 9, likewise.
void check_result_files(const std::string& dir = ".", bool with_record = false, bool with_tables = false);

// Replaces the six files whole, in the directory held at start-up, whatever has become of its
// name or of the files' names meanwhile. Every file is first written in full to a temporary file
// beside it (".1emd.dat.tmp-PID"), reserved on the file system, given the old file's mode and, where
// the process may, its owner, and flushed to the disk; then each is renamed over its name, in the
// writing order 4, 5, 6, 1, 2, 3 (then the tables, 8 and 9, and the record), and the directory is
// flushed. Every blockable signal is held back meanwhile and takes effect afterwards. A failure
// before the renames removes every temporary file and leaves every name as it was: 38 for a file
// that cannot be written (beyond the file-size limit, no space, a device error), 28 for one that
// cannot be closed. A failed rename (38) leaves the files before it complete and those after it as
// they were. A link at a name, symbolic or hard, is replaced by the new file; its target keeps its
// bytes.
// RECORD is the bytes of run.toml, written last, and TABLES those of the tables, when
// check_result_files was asked for them.
void write_result_files(const ResultContents& contents, const std::string& record = {}, const TableContents& tables = {});

}  // namespace rsmc
