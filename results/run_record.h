#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run/run_config.h"

namespace rsmc {

// run.toml: what produced the result files beside it, so that they never lose it: the version and
// build (base/build.h), the arguments, the trajectories, stream, step, horizon and switching rule of the run CONFIG,
// and the model in force, with LAUNCH, lines of TOML that say how the run was carried out (the
// ranks of an MPI job), after the arguments; then the table [digests] with the SHA-256 digest of
// each file of DIGESTS (name, digest), the files the run wrote beside it; last, the table [record]
// whose digest is that of every byte before the blank line above it, so that a reader knows a
// record changed after the run (its digests cover the files, not itself). TOML, valid UTF-8 (an
// argument that is not is written with U+FFFD for each stray byte, and every argument's bytes
// again in hexadecimal as arguments_hex), LF line ends; numbers in full precision.
std::string run_record(const RunConfig& config, const std::string& launch,
                       const std::vector<std::pair<std::string, std::string>>& digests);

// What decides the bytes of a run, OPTIONS as TOML: its trajectories, stream, step, horizon (and
// the grid's last point), switching rule, tables, engine and, where it is not 10^6, its segment
// size, then the model in force.
std::string run_toml(const RunOptions& options);

}  // namespace rsmc
