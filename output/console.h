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

// The progress lines of the COUNT trajectories numbered FIRST, FIRST + 1, ...: one before each
// whose number is a multiple of kProgressPeriod.
inline void progress_lines(std::int64_t first, int count) {
  for (std::int64_t ITRAJ = first; ITRAJ < first + count; ++ITRAJ)
    if (ITRAJ % kProgressPeriod == 0) progress_line(ITRAJ);
}

// Ends a normal run with exit status 0; prints nothing.
[[noreturn]] void normal_stop();

}  // namespace rsmc
