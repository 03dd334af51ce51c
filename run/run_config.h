#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/coefficients.h"
#include "model/pus_vy.h"

namespace rsmc {

// Which engine simulates the trajectories: the system's own, on its stream, whose bytes are the
// system's; or the fast one, the same model, scheme and law from counter-based draws of its own.
enum class Engine { system, fast };

// What a run is asked to do, built and checked once from the command line and the model file,
// then passed down to start-up, the loops, the records and the tables. Each default is the
// system's own: a default-constructed configuration is the system's run.
struct RunConfig {
  std::int64_t trajectories = 1000000;  // 1 .. 10^12
  std::uint32_t stream = 0;             // the stream K; 0 is the system's
  double step = 0.01;                   // the grid's step H0
  double horizon = 1.0;                 // the horizon TOUT, a whole multiple of ten steps
  SwitchingRule switching = SwitchingRule::at_entry;
  Engine engine = Engine::system;
  bool tables = false;       // keep the third and fourth powers and write moments.csv and densities.csv
  std::string output = ".";  // the directory that receives the result files
  Model model{};             // the model in force
  // The checkpoint to resume from and to keep the run's progress in, empty for none, and the
  // least time between two of its writes (0: after every segment added). Neither changes a byte
  // of the results.
  std::string checkpoint{};
  double checkpoint_every = 60.0;
  // The arguments as given, for the record of the run; empty for the system's own run, which
  // writes no record.
  std::vector<std::string> arguments{};

  bool with_record() const { return !arguments.empty(); }
};

}  // namespace rsmc
