#pragma once

#include <string>
#include <vector>

namespace rsmc {

// What the ranks of an MPI job must agree on before they simulate anything: their build. Another
// build may simulate other numbers for the same segment, and the job's files would then be those
// of no build.

// The refusal of a job whose ranks are not one build, BUILDS[r] the build of rank r: a line (without
// its end) naming the first rank whose build is not rank 0's, and both builds; empty when every
// rank is rank 0's build.
std::string other_build_among_ranks(const std::vector<std::string>& builds);

}  // namespace rsmc
