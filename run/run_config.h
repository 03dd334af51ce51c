#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "model/coefficients.h"
#include "model/linear_model.h"
#include "model/pus_vy.h"

namespace rsmc {

// Which engine simulates the trajectories: the system's own, on its stream, whose bytes are the
// system's; or the fast one, the same model, scheme and law from counter-based draws of its own.
enum class Engine { system, fast };

// How a trajectory advances between events (grid points and switching instants): the Euler-
// Maruyama step, the system's; or a linear model's exact Gaussian transition, which leaves the
// law at the grid points that of the stochastic system itself, for any step.
enum class Scheme { euler, exact };

// The trajectories of a segment, unless a run asks for fewer: trajectory j (from 0) of a run
// belongs to segment j div segment_size, and within a segment the trajectories draw one after
// another from the segment's own start.
inline constexpr std::int64_t kSegmentSize = 1000000;

// The most threads a run may be asked for (--threads).
inline constexpr int kMostThreads = 1024;

// What decides every byte of a run's results, and nothing else: the record and the checkpoint's
// identity are written from it, and rank 0 of an MPI job sends it to the others whole. Each default
// is the system's own: a default-constructed value is the system's run.
struct RunOptions {
  std::int64_t trajectories = 1000000;  // 1 .. 10^12
  std::uint32_t stream = 0;             // the stream K; 0 is the system's
  double step = 0.01;                   // the grid's step H0
  double horizon = 1.0;                 // the horizon TOUT, a whole multiple of ten steps
  SwitchingRule switching = SwitchingRule::at_entry;
  Engine engine = Engine::system;
  bool tables = false;  // keep the third and fourth powers and write moments.csv and densities.csv
  std::int64_t segment_size = kSegmentSize;  // 1 .. kSegmentSize
  Model model{};                             // the model in force, when it is of the system's form
  // The model in force as a linear model: the system's, or a model file's. A model of the
  // system's form (system_form) is in `model` too and runs on the system's routines; any other
  // is GENERAL and runs on the engines' linear-model loops, and writes the tables always.
  LinearModel linear = linear_of(Model{});
  bool general = false;
  DensityChoice densities{};  // what densities.csv shows, for a GENERAL model
  // The scheme; the exact one runs every model on the linear-model loops (GENERAL), the system's
  // with its tables only when asked, as under Euler's.
  Scheme scheme = Scheme::euler;
};
static_assert(std::is_trivially_copyable_v<RunOptions>, "sent between the ranks of an MPI job as bytes");

// What a run is asked to do, built and checked once from the command line and the model file,
// then passed down to start-up, the loops, the records and the tables: the options that decide its
// bytes, and where it writes them.
struct RunConfig : RunOptions {
  std::string output = ".";  // the directory that receives the result files
  // The checkpoint to resume from and to keep the run's progress in, empty for none, and the
  // least time between two of its writes (0: after every segment added). Neither changes a byte
  // of the results.
  std::string checkpoint{};
  double checkpoint_every = 60.0;
  // The threads to simulate on, 1 .. kMostThreads; 0: one for each core the process may run on.
  // They change no byte of the results, and the record does not name them.
  int threads = 0;
  // The arguments as given, for the record of the run; empty for the system's own run, which
  // writes no record.
  std::vector<std::string> arguments{};

  bool with_record() const { return !arguments.empty(); }
};

}  // namespace rsmc
