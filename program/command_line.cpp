/*
 * Lets the process go on only when it was started without arguments; otherwise it prints the
 * usage, the version or a complaint and exits. The arguments are checked before anything goes to
 * standard output, so a bad one gives status 2 and no usage text. Status 0 depends on the answer
 * having been flushed.
 */
#include "program/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/diagnostics.h"

namespace rsmc {
namespace {

constexpr const char* kUsage =
    "Usage: rsmc\n"
    "       rsmc --help | -h | --version\n"
    "\n"
    "Estimates by Monte Carlo the statistics of two linear oscillators driven by one Gaussian\n"
    "white noise and by a periodic forcing whose sign depends on a randomly switching structure:\n"
    "10^6 Euler-Maruyama trajectories over t = 0 ... 1 (step 0.01), all drawn from one random\n"
    "stream with a fixed seed, so that every run writes the same bytes. Takes no input.\n"
    "\n"
    "Writes a progress line every 10000 trajectories to standard output, and six result files\n"
    "into the current directory. A run that fails or is interrupted leaves each result file\n"
    "either exactly as it was or complete.\n"
    "  1emd.dat   moments of Y1 by structure      4ep1.dat   density of Y1 in structure 1\n"
    "  2emd.dat   moments of Y2 by structure      5ep2.dat   density of Y1 in structure 2\n"
    "  3epl.dat   structure probabilities         6eplk.dat  density of Y1, all structures\n"
    "\n"
    "Exit status: 0 after a complete run. A failure prints a diagnostic on standard error and\n"
    "ends with its number:\n"
    "  9    a result file may not be replaced (permission denied)\n"
    "  30   a result name holds a directory, FIFO, socket or device\n"
    "  47   a result file exists and is read-only\n"
    "  38   a result file cannot be written (no space, file-size limit, device error)\n"
    "  28   a result file cannot be closed\n"
    "  408  a subscript out of range (a shell shows 152: it keeps the status modulo 256)\n"
    "  2    an argument: the program takes none\n";

}  // namespace

void answer_command_line(int argc, const char* const* argv) {
  // An argc of 0 returns here too, so argv[1] exists further down.
  if (argc <= 1) return;
  // The whole list is checked first: "--help x" ends with 2, naming x.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a != "--help" && a != "-h" && a != "--version") {
      std::fprintf(stderr, "rsmc: unknown argument '%s': the program takes none (see rsmc --help)\n",
                   escaped(a).c_str());
      std::exit(2);
    }
  }
  // The first argument alone picks the answer: "--version -h" prints the version, "-h --version"
  // the usage. RSMC_VERSION must be a string literal, as it is joined to its neighbours.
  if (std::string_view(argv[1]) == "--version")
    std::fputs("rsmc " RSMC_VERSION "\n", stdout);
  else
    std::fputs(kUsage, stdout);
  // Output is buffered, so a full disk may show only at the flush; ferror also catches an earlier
  // failed write that left nothing to flush.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) std::exit(0);
  std::fprintf(stderr, "rsmc: standard output: %s\n", std::strerror(errno));
  std::exit(1);
}

}  // namespace rsmc
