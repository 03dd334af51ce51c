#pragma once

#include <cstdint>
#include <initializer_list>

namespace rsmc {

// A progress line comes before every trajectory whose number is a multiple of the run's period:
// kProgressPeriod for a run of up to kMostProgressLines periods (the system's run writes 100 lines),
// and for a larger one the least of 2, 5 and 10 times a power of ten that keeps its lines to
// kMostProgressLines, so that 10^12 trajectories write 1000 lines, not 10^8.
inline constexpr std::int64_t kProgressPeriod = 10000;
inline constexpr std::int64_t kMostProgressLines = 1000;

inline std::int64_t progress_period(std::int64_t trajectories) {
  if (trajectories <= kMostProgressLines * kProgressPeriod) return kProgressPeriod;
  for (std::int64_t decade = kProgressPeriod;; decade *= 10)
    for (const std::int64_t period : {2 * decade, 5 * decade, 10 * decade})
      if (trajectories <= kMostProgressLines * period) return period;
}

// Writes ITRAJ as an I12 field and CR LF to standard output, handed to the operating system at
// once. Standard output that cannot be written is passed over: the run and its result files do not
// depend on it. A pipe without reader is not mentioned; the first other failure (a full disk, a
// device error) is named in one line on standard error.
void progress_line(std::int64_t ITRAJ);

// The status line (below) with DONE trajectories done, if a second has passed since it was last.
void update_status_line(std::int64_t done);

// The progress lines of the COUNT trajectories numbered FIRST, FIRST + 1, ...: one before each
// whose number is a multiple of PERIOD; then the status line.
inline void progress_lines(std::int64_t first, int count, std::int64_t period) {
  for (std::int64_t ITRAJ = (first + period - 1) / period * period; ITRAJ < first + count; ITRAJ += period)
    progress_line(ITRAJ);
  update_status_line(first + count - 1);
}

// For a person watching a long run: while standard error is a terminal, the progress lines of the
// loops keep one line there up to date, at most once a second: the trajectories done of TOTAL, the rate
// and the time left. FIRST is the number done when the run starts (a resumed run's), which the
// rate leaves out. Nothing is written when standard error is not a terminal.
void start_status_line(std::int64_t total, std::int64_t first = 0);
// Clears that line, once the trajectories are done.
void clear_status_line();

// Ends a normal run with exit status 0; prints nothing.
[[noreturn]] void normal_stop();

}  // namespace rsmc
