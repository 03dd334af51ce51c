#pragma once

#include <memory>
#include <string>

#include "output/result_files.h"
#include "run/run_config.h"
#include "run/run_state.h"
#include "run/segments.h"

namespace rsmc {

// A run as rsmc and rsmc-mpi begin it: its result files checked and held, its state started, and
// where its segments start with what keeps its checkpoint.
struct StartedRun {
  ResultSet results;
  std::unique_ptr<RunState> S;
  SegmentProgress progress;
};

// Before anything is simulated: ignores SIGPIPE and SIGXFSZ (a reader of the progress lines that
// goes away must not cost the results, and a result file beyond the file-size limit is a write
// error, 38), checks the checkpoint and the result files, holds the checkpoint (hold_checkpoint),
// starts the run and, from a checkpoint, resumes it, saying so on standard error. Every failure
// ends the process before anything is written.
StartedRun start_run(const RunConfig& config);

// Whether the run of OPTIONS writes the six files: every run of a model of the system's form, and
// of a linear model with at least two components and at most three structures, whose Y1 and Y2
// they show. A run without them says kNoSixFiles on standard error and in its record.
bool with_six_files(const RunOptions& options);

// The status of a run whose estimates are not all finite.
inline constexpr int kNotFinite = 3;

// After the last segment: the estimates, and every file of the run replaced whole; LAUNCH goes into
// the record (run_record). A moment estimate that is not finite ends the process with kNotFinite
// and one line that names it, before any file is written.
void finish_run(const RunConfig& config, StartedRun& run, const std::string& launch = {});

}  // namespace rsmc
