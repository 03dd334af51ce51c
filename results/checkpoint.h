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
// a directory or other non-file. Ends the process with status 2 and one line when it cannot.
void check_checkpoint(const RunConfig& config);

// Reads the checkpoint of CONFIG, if the file exists, into the sums of the freshly started S, and
// returns the number of segments in them, 0 without a checkpoint. A file of another program,
// version, build, options or model, or one corrupt or cut short, ends the process with status 2
// and one line that says which, before anything is simulated or written.
std::int64_t resume_from_checkpoint(const RunConfig& config, RunState& S);

// The checkpoint of S with ADDED segments in its sums, replacing CONFIG.checkpoint whole: written
// to a temporary file beside it, flushed, renamed over it. Returns false, with the reason in
// errno, when it could not be written; the name is then as it was.
bool write_checkpoint(const RunConfig& config, const RunState& S, std::int64_t added);

// What keeps the checkpoint of CONFIG as segments are added: after a segment when
// CONFIG.checkpoint_every seconds have passed since the last write, and after the last segment. A
// checkpoint that cannot be written is named once on standard error, and the run goes on: its
// results do not depend on it.
std::function<void(const RunState& S, std::int64_t added)> checkpoint_keeper(const RunConfig& config);

}  // namespace rsmc
