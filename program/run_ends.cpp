/*
 * Brackets the simulation: start_run makes the checks and builds the state before any segment is
 * simulated, and finish_run turns the accumulated state into file contents. Both derive the units
 * to write from the same three conditions, the record, the tables and with_six_files, so the set
 * checked at the start is the set filled at the end. The contents gather in the run's ResultSet,
 * and a single write call at the very end puts them out.
 */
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
namespace {

// A moment that is not finite (WHICH names it) ends the run before any file is written.
void not_finite_ends_run(const std::string& which) {
  if (which.empty()) return;
  std::fprintf(stderr, "rsmc: %s: the model's values overflow double precision; no file was written\n", which.c_str());
  std::exit(kNotFinite);
}

}  // namespace

bool with_six_files(const RunOptions& options) { return !options.general || six_files_of(options.linear); }

StartedRun start_run(const RunConfig& config) {
  end_runs_out_of_memory_with_diagnostic();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!config.checkpoint.empty()) check_checkpoint(config);
  if (!with_six_files(config))
    std::fprintf(stderr, "rsmc: %s\n", kNoSixFiles);
  ResultSet results = check_result_files(config.output, writing_order(config.with_record(), config.tables, with_six_files(config)));
  if (!config.checkpoint.empty()) hold_checkpoint(config);
  StartedRun run{std::move(results), start_up(config), {}};
  if (!config.checkpoint.empty()) {
    // Resuming works on the state start_up has just built, so it comes after it; 0 means no
    // segment was restored and the run starts afresh.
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
  const RunState& S = *run.S;
  const bool six = with_six_files(config);
  if (S.GENERAL) {
    // Asked of the state itself, because a linear run without the six files never computes
    // finished estimates.
    not_finite_ends_run(linear_non_finite_estimate(S));
    if (six) {
      const ResultContents files = result_records(S, *finish_linear_estimates(S));
      // Units count from 1 and the array from 0: unit 6 takes files[5].
      for (int unit = 1; unit <= 6; ++unit) run.results.bytes(unit) = files[unit - 1];
    }
    if (config.tables) {
      const TableContents tables = linear_tables(S);
      for (int t = 0; t < 2; ++t) run.results.bytes(kTableUnits[t]) = tables[t];
    }
  } else {
    const auto E = finish_estimates(S);
    not_finite_ends_run(non_finite_estimate(S, *E));
    const ResultContents files = result_records(S, *E);
    for (int unit = 1; unit <= 6; ++unit) run.results.bytes(unit) = files[unit - 1];
    if (config.tables) {
      const TableContents tables = result_tables(S, *E);
      for (int t = 0; t < 2; ++t) run.results.bytes(kTableUnits[t]) = tables[t];
    }
  }
  if (config.with_record()) {
    std::vector<std::pair<std::string, std::string>> digests;
    // False leaves the record out, as its own text depends on these digests. They are taken of the
    // bytes in memory, so this loop must follow the filling above.
    for (const int unit : writing_order(false, config.tables, six))
      digests.emplace_back(kUnitNames[static_cast<std::size_t>(unit - 1)], sha256_hex(run.results.bytes(unit)));
    run.results.bytes(kRecordUnit) = run_record(config, launch, digests);
  }
  run.results.write();
}

}  // namespace rsmc
