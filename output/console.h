#pragma once

#include <cstdint>

namespace rsmc {

// A progress line comes before every trajectory whose number is a multiple of this.
inline constexpr std::int64_t kProgressPeriod = 10000;

// Writes ITRAJ as an I12 field and CR LF to standard output, handed to the operating system at
// once. Standard output that cannot be written is passed over: the run and its result files do not
// depend on it. A pipe without reader is not mentioned; the first other failure (a full disk, a
// device error) is named in one line on standard error.
void progress_line(std::int64_t ITRAJ);

// The status line (below) with DONE trajectories done, if a second has passed since it was last.
void update_status_line(std::int64_t done);

// The progress lines of the COUNT trajectories numbered FIRST, FIRST + 1, ...: one before each
// whose number is a multiple of kProgressPeriod; then the status line.
inline void progress_lines(std::int64_t first, int count) {
  for (std::int64_t ITRAJ = first; ITRAJ < first + count; ++ITRAJ)
    if (ITRAJ % kProgressPeriod == 0) progress_line(ITRAJ);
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
