// rsmc: Monte Carlo estimates for two linear oscillators with randomly switching structure.
// The run: open the result files, fix the parameters, simulate every trajectory, finish the
// estimates, write and close the six result files, stop.

#include <csignal>

#include "driver/finish_estimates.h"
#include "driver/start_up.h"
#include "driver/trajectory_loop.h"
#include "output/console.h"
#include "output/result_files.h"

namespace {

// Static lifetime: every table and accumulator is allocated before the first trajectory.
rsmc::RunState S;

}  // namespace

int main() {
  // A reader of the progress lines that goes away must not cost the results.
  std::signal(SIGPIPE, SIG_IGN);

  rsmc::open_result_files();
  rsmc::start_up(S);
#ifdef RSMC_TEST_NTRAJ
  // The test build's shorter run; everything else is the program itself.
  S.NTRAJ = RSMC_TEST_NTRAJ;
#endif
  rsmc::trajectory_loop(S);
  rsmc::finish_estimates(S);
  rsmc::write_result_files(S);
  rsmc::close_result_files();
  rsmc::normal_stop();
}
