// rsmc: Monte Carlo estimates for two linear oscillators with randomly switching structure.
// The run: read the options, check the result files, fix the parameters, simulate every
// trajectory, finish the estimates, replace the six result files (and the tables and the record),
// stop; all of it on a stack of the program's own size.

#include "base/diagnostics.h"
#include "base/sized_thread.h"
#include "program/engines.h"
#include "output/console.h"
#include "input/command_line.h"
#include "program/run_ends.h"
#include "program/study.h"

#include <string_view>

namespace {

int run(int argc, char** argv) {
  // From the first allocation on: a model file's parse may exhaust memory too.
  rsmc::end_runs_out_of_memory_with_diagnostic();
  if (argc >= 2 && std::string_view(argv[1]) == "study") rsmc::run_study(argc, argv);
  const rsmc::RunConfig config = rsmc::answer_command_line(argc, argv);
  rsmc::StartedRun run = rsmc::start_run(config);
  rsmc::start_status_line(run.S->NTRAJ, rsmc::segment_first(*run.S, run.progress.first));
  rsmc::engine_trajectory_loop(*run.S, rsmc::run_threads(config.threads), run.progress);
  rsmc::clear_status_line();
  rsmc::finish_run(config, run);
  rsmc::normal_stop();
}

}  // namespace

int main(int argc, char** argv) { return rsmc::on_own_stack(argc, argv, run); }
