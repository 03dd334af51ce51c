#pragma once

#include <string>
#include <vector>

#include "run/run_config.h"

namespace rsmc {

// The configuration of the run the command line asks for, read before anything else is done, with
// a model file's model in force if it names one. Without arguments, the system's run. --print-model writes the model in force as TOML on
// standard output and ends the process, as --help does.
// --help or -h prints the usage on standard output and --version the version and build, each ending the
// process with status 0, or with 1 and a message when standard output cannot take it. A bad
// argument or value is named in one line on standard error, its control characters escaped, and
// the process ends with status 2. Either way nothing is simulated and no file is touched.
// RANKS is the number of processes that share the trajectories (rsmc-mpi's ranks), for the
// estimate of the run's time.
RunConfig answer_command_line(int argc, const char* const* argv, int ranks = 1);

// The arguments that go into a run's record: all but --threads and its value, which change no byte
// of the results, so that a run's files are the same on any number of threads.
std::vector<std::string> recorded_arguments(int argc, const char* const* argv);

}  // namespace rsmc
