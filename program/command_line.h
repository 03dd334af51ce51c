#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/pus_vy.h"

namespace rsmc {

// What the command line asks of a run; each default is the system's own.
struct RunOptions {
  std::int64_t trajectories = 1000000;  // 1 .. 10^12
  bool trajectories_given = false;
  std::uint32_t stream = 0;  // the stream K; 0 is the system's
  double step = 0.01;        // the grid's step h
  double horizon = 1.0;      // the horizon T, a whole multiple of ten steps
  std::string output = ".";  // the directory that receives the result files
  std::string model_file;    // the model's TOML file, empty for the system's model
  bool tables = false;       // write moments.csv and densities.csv too
  int switching = kAtEntry;  // INTENS: kAtEntry (the system's rule) or kAtCandidate
  // The arguments as given, for the record of the run; empty for the system's own run, which
  // writes no record.
  std::vector<std::string> arguments;
};

// Reads the command line before anything else is done, and puts a model file's model in force.
// Without arguments, the system's run. --print-model writes the model in force as TOML on
// standard output and ends the process, as --help does.
// --help or -h prints the usage on standard output and --version the version, each ending the
// process with status 0, or with 1 and a message when standard output cannot take it. A bad
// argument or value is named in one line on standard error, its control characters escaped, and
// the process ends with status 2. Either way nothing is simulated and no file is touched.
RunOptions answer_command_line(int argc, const char* const* argv);

}  // namespace rsmc
