#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run/run_config.h"
#include "run/run_state.h"

namespace rsmc {

// A run's checkpoint: the sums of the segments it has added, tied to the program, version, build,
// options and model that wrote them, so that a run with the same options resumes from it and writes the
// same bytes as one never interrupted. The file holds the text of these, then the number of
// segments added and the sums as raw doubles, then a 64-bit digest of everything before it.

// Whether CONFIG.checkpoint can be written: a name whose directory exists and takes a new file, not
// a directory or other non-file. Ends the process with status 2 and one line when it cannot. A
// symbolic link at the name is followed, once, here: the checkpoint is the file it points to,
// created where it dangles, and is read and replaced there, the link left as it is.
void check_checkpoint(const RunConfig& config);

// After check_checkpoint, before the checkpoint is read: makes it this process's alone until the
// process ends, by an advisory lock on "CHECKPOINT.lock" beside it (removed again at the end), and
// removes the temporary files of its name that a killed run left beside it. A checkpoint that
// another run keeps ends the process with kDirectoryBusy and one line, nothing done.
void hold_checkpoint(const RunConfig& config);

// Reads the checkpoint of CONFIG, if the file exists, into the sums of the freshly started S, and
// returns the number of segments in them, 0 without a checkpoint. A file of another program,
// version, build, options or model, or one corrupt or cut short, ends the process with status 2
// and one line that says which, before anything is simulated or written.
std::int64_t resume_from_checkpoint(const RunConfig& config, RunState& S);

// The checkpoint of S with ADDED segments in its sums, replacing the checkpoint held whole: written
// to a temporary file beside it (".NAME.tmp-PID"), given the old file's mode and, where the
// process may, its owner, flushed, renamed over it. Returns false, with the reason in errno, when
// it could not be written; the file is then as it was.
bool write_checkpoint(const RunConfig& config, const RunState& S, std::int64_t added);

// What keeps the checkpoint of CONFIG as segments are added: after a segment when
// CONFIG.checkpoint_every seconds have passed since the last write, and after the last segment. A
// checkpoint that cannot be written is named once on standard error, and the run goes on: its
// results do not depend on it.
std::function<void(const RunState& S, std::int64_t added)> checkpoint_keeper(const RunConfig& config);

}  // namespace rsmc
