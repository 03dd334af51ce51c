#pragma once

#include <string>

#include "program/command_line.h"
#include "run/run_state.h"

namespace rsmc {

// run.toml: what produced the result files beside it, so that they never lose it: the version,
// the arguments, the trajectories, stream, step, horizon and switching rule of the run S, and
// the model in force. TOML, UTF-8, LF line ends; numbers in full precision.
std::string run_record(const RunOptions& options, const RunState& S);

}  // namespace rsmc
