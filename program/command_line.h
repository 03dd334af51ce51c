#pragma once

namespace rsmc {

// The program takes no arguments. With none, returns. Otherwise nothing is simulated and no file
// is touched: --help or -h prints the usage on standard output and --version the version, each
// ending the process with status 0, or with 1 and a message when standard output cannot take it;
// any other argument is named in one line on standard error, its control characters escaped, and
// the process ends with status 2.
void answer_command_line(int argc, const char* const* argv);

}  // namespace rsmc
