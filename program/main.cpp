// rsmc: Monte Carlo estimates for two linear oscillators with randomly switching structure.
// The run: read the options, check the result files, fix the parameters, simulate every
// trajectory, finish the estimates, replace the six result files (and the tables and the record),
// stop.

#include <csignal>
#include <cstdio>

#include "base/diagnostics.h"

#include "fast/block_loop.h"
#include "output/console.h"
#include "output/result_files.h"
#include "program/checkpoint.h"
#include "program/command_line.h"
#include "program/result_records.h"
#include "program/result_tables.h"
#include "program/run_record.h"
#include "run/finish_estimates.h"
#include "run/start_up.h"

int main(int argc, char** argv) {
  const rsmc::RunConfig config = rsmc::answer_command_line(argc, argv);

  // A reader of the progress lines that goes away must not cost the results, and a result file
  // beyond the file-size limit is a write error (38), not a silent end of the run.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  if (!config.checkpoint.empty()) rsmc::check_checkpoint(config);
  rsmc::ResultSet results =
      rsmc::check_result_files(config.output, rsmc::writing_order(config.with_record(), config.tables));
  const auto S = rsmc::start_up(config);
  rsmc::SegmentProgress progress;
  if (!config.checkpoint.empty()) {
    progress.first = rsmc::resume_from_checkpoint(config, *S);
    if (progress.first > 0)
      std::fprintf(stderr, "rsmc: --checkpoint %s: resumed with %lld of %lld segments added\n",
                   rsmc::escaped(config.checkpoint).c_str(), static_cast<long long>(progress.first),
                   static_cast<long long>(rsmc::segment_count(S->NTRAJ)));
    progress.added = rsmc::checkpoint_keeper(config);
  }
  rsmc::start_status_line(S->NTRAJ, progress.first * rsmc::kSegmentSize);
  rsmc::block_trajectory_loop(*S, rsmc::thread_count(), progress);
  rsmc::clear_status_line();
  const auto E = rsmc::finish_estimates(*S);
  const rsmc::ResultContents files = rsmc::result_records(*S, *E);
  for (int unit = 1; unit <= 6; ++unit) results.bytes(unit) = files[unit - 1];
  if (config.tables) {
    const rsmc::TableContents tables = rsmc::result_tables(*S, *E);
    for (int t = 0; t < 2; ++t) results.bytes(rsmc::kTableUnits[t]) = tables[t];
  }
  if (config.with_record()) results.bytes(rsmc::kRecordUnit) = rsmc::run_record(config);
  results.write();
  rsmc::normal_stop();
}
