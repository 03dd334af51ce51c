// rsmc: Monte Carlo estimates for two linear oscillators with randomly switching structure.
// The run: read the options, check the result files, fix the parameters, simulate every
// trajectory, finish the estimates, replace the six result files (and the record and the tables),
// stop.

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "fast/block_loop.h"
#include "output/console.h"
#include "output/result_files.h"
#include "program/command_line.h"
#include "program/result_records.h"
#include "program/result_tables.h"
#include "program/run_record.h"
#include "run/finish_estimates.h"
#include "run/start_up.h"

namespace {

// One thread for each core the program may run on: all of the machine's, or fewer when the
// process is bound to some (taskset, a container's CPU set). The results do not depend on it.
int thread_count() {
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = std::min(cores, std::max(1, CPU_COUNT(&allowed)));
  return cores;
}

// Static lifetime: every table and accumulator is allocated before the first trajectory.
rsmc::RunState S;

}  // namespace

int main(int argc, char** argv) {
  const rsmc::RunOptions options = rsmc::answer_command_line(argc, argv);

  // A reader of the progress lines that goes away must not cost the results, and a result file
  // beyond the file-size limit is a write error (38), not a silent end of the run.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const bool with_record = !options.arguments.empty();
  rsmc::check_result_files(options.output, with_record, options.tables);
  rsmc::start_up(S, options.step, options.horizon);
  if (options.tables) rsmc::start_tables(S);
  S.NTRAJ = options.trajectories;
#ifdef RSMC_TEST_NTRAJ
  // The test build's shorter run, unless asked for another; everything else is the program itself.
  if (!options.trajectories_given) S.NTRAJ = RSMC_TEST_NTRAJ;
#endif
  S.KSTREAM = options.stream;
  S.INTENS = options.switching;
  rsmc::block_trajectory_loop(S, thread_count());
  rsmc::finish_estimates(S);
  rsmc::write_result_files(rsmc::result_records(S), with_record ? rsmc::run_record(options, S) : std::string(),
                           options.tables ? rsmc::result_tables(S) : rsmc::TableContents());
  rsmc::normal_stop();
}
