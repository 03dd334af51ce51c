#pragma once

#include <array>
#include <string>
#include <string_view>

namespace rsmc {

// The bytes of the six result files, file 1 (1emd.dat) first.
using ResultContents = std::array<std::string, 6>;

// Start-up, before anything else is done: makes sure standard input, output and error are open
// (on /dev/null where closed), so that no result file takes their place, then opens 1emd.dat ..
// 6eplk.dat in the current directory, in that order, by their relative names, without emptying
// them and without waiting (a FIFO without a reader fails). A file that cannot be opened ends
// the run with diagnostic 9 (permission denied) or 30 (any other reason). An existing file that
// can only be read is found here: the first such file in the writing order (4, 5, 6, 1, 2, 3)
// ends the run with 47 before anything is simulated. Messages name the file's full path.
void open_result_files();

// Replaces the contents of the open result files with CONTENTS and closes them, all or nothing
// for each file: afterwards a file holds either exactly what it held before or exactly its new
// bytes. First every file is checked, in the writing order 4, 5, 6, 1, 2, 3, without touching
// any: a regular file's new size must lie within the file-size limit and be reserved on its file
// system (a file system that cannot reserve is passed over); the first that fails ends the run
// with 38. Then each file is written from its start and cut off after its new bytes, in the same
// order, and closed, with SIGINT, SIGTERM, SIGHUP and SIGQUIT held back until the last file is
// closed. A write or close that fails ends the run with 38 or 28: the files before it are
// complete, those after it untouched.
void write_result_files(const ResultContents& contents);

}  // namespace rsmc
