#pragma once

#include <string>

#include "run/run_config.h"

namespace rsmc {

// run.toml: what produced the result files beside it, so that they never lose it: the version,
// the arguments, the trajectories, stream, step, horizon and switching rule of the run CONFIG,
// and the model in force. TOML, UTF-8, LF line ends; numbers in full precision.
std::string run_record(const RunConfig& config);

}  // namespace rsmc
