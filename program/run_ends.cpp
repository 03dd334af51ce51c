#include "program/run_ends.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "output/digest.h"
#include "results/checkpoint.h"
#include "results/result_records.h"
#include "results/result_tables.h"
#include "results/run_record.h"
#include "run/finish_estimates.h"
#include "run/start_up.h"

namespace rsmc {

StartedRun start_run(const RunConfig& config) {
  end_runs_out_of_memory_with_diagnostic();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!config.checkpoint.empty()) check_checkpoint(config);
  StartedRun run{check_result_files(config.output, writing_order(config.with_record(), config.tables)),
                 start_up(config), {}};
  if (!config.checkpoint.empty()) {
    run.progress.first = resume_from_checkpoint(config, *run.S);
    if (run.progress.first > 0)
      std::fprintf(stderr, "rsmc: --checkpoint %s: resumed with %lld of %lld segments added\n",
                   escaped(config.checkpoint).c_str(), static_cast<long long>(run.progress.first),
                   static_cast<long long>(segment_count(*run.S)));
    run.progress.added = checkpoint_keeper(config);
  }
  return run;
}

void finish_run(const RunConfig& config, StartedRun& run, const std::string& launch) {
  const auto E = finish_estimates(*run.S);
  if (const std::string which = non_finite_estimate(*run.S, *E); !which.empty()) {
    std::fprintf(stderr, "rsmc: %s: the model's values overflow double precision; no file was written\n",
                 which.c_str());
    std::exit(kNotFinite);
  }
  const ResultContents files = result_records(*run.S, *E);
  for (int unit = 1; unit <= 6; ++unit) run.results.bytes(unit) = files[unit - 1];
  if (config.tables) {
    const TableContents tables = result_tables(*run.S, *E);
    for (int t = 0; t < 2; ++t) run.results.bytes(kTableUnits[t]) = tables[t];
  }
  if (config.with_record()) {
    std::vector<std::pair<std::string, std::string>> digests;
    for (const int unit : writing_order(false, config.tables))
      digests.emplace_back(kUnitNames[static_cast<std::size_t>(unit - 1)], sha256_hex(run.results.bytes(unit)));
    run.results.bytes(kRecordUnit) = run_record(config, launch, digests);
  }
  run.results.write();
}

}  // namespace rsmc
