#pragma once

#include <string>

#include "run/run_config.h"

namespace rsmc {

// run.toml: what produced the result files beside it, so that they never lose it: the version,
// the arguments, the trajectories, stream, step, horizon and switching rule of the run CONFIG,
// and the model in force, with LAUNCH, lines of TOML that say how the run was carried out (the
// ranks of an MPI job), after the arguments. TOML, UTF-8, LF line ends; numbers in full precision.
std::string run_record(const RunConfig& config, const std::string& launch = {});

// What decides the bytes of the run CONFIG, as TOML: its trajectories, stream, step, horizon (and
// the grid's last point), switching rule and tables, then the model in force.
std::string run_toml(const RunConfig& config);

}  // namespace rsmc
