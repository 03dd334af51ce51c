/*
 * Compares each later rank's build with rank 0's and words the first mismatch as a refusal; a job
 * of one rank, or none, passes.
 */
#include "program/ranks.h"

#include "base/diagnostics.h"

namespace rsmc {

std::string other_build_among_ranks(const std::vector<std::string>& builds) {
  for (std::size_t rank = 1; rank < builds.size(); ++rank) {
    if (builds[rank] == builds[0]) continue;
    return "rank " + std::to_string(rank) + " is rsmc build " + escaped(builds[rank]) + ", rank 0 is rsmc build " +
           escaped(builds[0]) + ": the ranks of a job must be one build; nothing was done";
  }
  return "";
}

}  // namespace rsmc
