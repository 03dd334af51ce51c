#pragma once

#include <string_view>

#include "driver/run_state.h"

namespace rsmc {

// Opens the six result files 1emd.dat .. 6eplk.dat in the current directory, in that order, for
// writing without emptying them: a file keeps its old contents until its first record is written,
// and then ends right after that record. Ends the run with diagnostic 9 (permission denied) or 30
// (any other reason) for a file that cannot be opened; an existing file that can only be read is
// kept open for reading, and its first write ends the run with 47.
void open_result_files();

// Appends a record to result file UNIT (1..6). Ends the run with 47 or 38 when it cannot be written.
void write_record(int UNIT, std::string_view record);

// Writes the six files from the finished estimates: the histograms of component 1 (files 4, 5, 6,
// cell by cell), then the moments (files 1, 2) and the structure probabilities (file 3) at every
// tenth grid point.
void write_result_files(const RunState& S);

// Writes out and closes files 1..6 in order; ends the run with 38 or 28 when that fails.
void close_result_files();

// Writes out what each open result file still holds and closes it, passing over failures: the
// last act of a run that is ending with a diagnostic.
void release_result_files();

}  // namespace rsmc
