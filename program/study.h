#pragma once

namespace rsmc {

// rsmc study STUDY.toml --output DIR [--threads N]: every run of every point of the study (each
// point on each of its streams) into DIR/pNNN-sK of its own, with its model.toml, its tables and
// its record, on at most N threads at once (default one for each core the process may run on);
// runs whose record proves them complete (this build, these arguments, this model file, every
// digest matching) are not run again. Then DIR/study.csv, replaced whole. A bad study file or
// argument ends the process with status 2 before any run; a run that fails is named on standard
// error, the others go on, and the study ends with status 1 and the table of the points whose
// every run is complete. ARGV[1] is "study".
[[noreturn]] void run_study(int argc, const char* const* argv);

}  // namespace rsmc
