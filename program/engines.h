#pragma once

#include <cstdint>
#include <memory>

#include "engine_fast/fast_engine.h"
#include "engine_fast/linear_fast.h"
#include "engine_system/block_loop.h"
#include "engine_system/linear_loop.h"

namespace rsmc {

// The threads a run simulates on: those it asked for, else one for each core it may run on.
inline int run_threads(int asked) { return asked > 0 ? asked : thread_count(); }

// The trajectory loop of the engine the run asked for, on THREADS threads.
inline void engine_trajectory_loop(RunState& S, int threads, const SegmentProgress& progress) {
  if (S.GENERAL && S.ENGINE == Engine::fast)
    linear_fast_loop(S, threads, progress);
  else if (S.GENERAL)
    linear_trajectory_loop(S, threads, progress);
  else if (S.ENGINE == Engine::fast)
    fast_trajectory_loop(S, threads, progress);
  else
    block_trajectory_loop(S, threads, progress);
}

// Segment s of the run S, alone, by the engine the run asked for, without progress lines.
inline std::unique_ptr<RunState> engine_segment(const RunState& S, std::int64_t s, int threads) {
  if (S.GENERAL)
    return S.ENGINE == Engine::fast ? simulate_linear_fast_segment(S, s, threads) : simulate_linear_segment(S, s, threads);
  return S.ENGINE == Engine::fast ? simulate_fast_segment(S, s, threads) : simulate_segment(S, s, threads);
}

}  // namespace rsmc
