#pragma once

#include "engine_system/block_records.h"
#include "engine_system/system_run.h"
#include "run/run_state.h"

namespace rsmc {

// The histogram counts of component 1 of one recorded trajectory into P: what the trajectory loop
// adds at the histogram instants, looked up once instead of at every grid point. The other
// components' histograms reach no result file, so the block loop counts them only for the tables
// (TABLES).
void count_histograms(const SystemRun& run, Histograms& P, const TrajectoryRecord& record);

// The states of a block's recorded trajectories enter the moment sums YM and YD and the
// occupation counts TTNL. Every element of YM and YD receives the additions that EXPECT12 makes,
// in trajectory order.
void add_block(RunState& S, const BlockRecords& block);

// The same states' cubes and fourth powers into YC and YQ, the additions expect34 makes, in
// trajectory order: for the tables (TABLES) only.
void add_block_powers(RunState& S, const BlockRecords& block);

}  // namespace rsmc
