// rsmc: Monte Carlo estimates for two linear oscillators with randomly switching structure.
// The run: read the options, check the result files, fix the parameters, simulate every
// trajectory, finish the estimates, replace the six result files (and the tables and the record),
// stop.

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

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

namespace {

// One thread for each core the program may run on: all of the machine's, or fewer when the
// process is bound to some (taskset, a container's CPU set). The results do not depend on it.
int thread_count() {
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = std::min(cores, std::max(1, CPU_COUNT(&allowed)));
  return cores;
}

// Writes the run's checkpoint after a segment is added when CONFIG.checkpoint_every seconds have
// passed since the last, and after the last segment. A checkpoint that cannot be written is named
// once on standard error, and the run goes on: its results do not depend on it.
std::function<void(const rsmc::RunState&, std::int64_t)> keep_checkpoint(const rsmc::RunConfig& config) {
  using Clock = std::chrono::steady_clock;
  return [&config, last = Clock::now(), warned = false](const rsmc::RunState& S, std::int64_t added) mutable {
    const auto now = Clock::now();
    if (added < rsmc::segment_count(S.NTRAJ) && now - last < std::chrono::duration<double>(config.checkpoint_every))
      return;
    last = now;
    if (!rsmc::write_checkpoint(config, S, added) && !warned) {
      std::fprintf(stderr, "rsmc: --checkpoint %s: %s; the run goes on without it\n",
                   rsmc::escaped(config.checkpoint).c_str(), std::strerror(errno));
      warned = true;
    }
  };
}

}  // namespace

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
    progress.added = keep_checkpoint(config);
  }
  rsmc::block_trajectory_loop(*S, thread_count(), progress);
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
