// The ranks of an MPI job and their builds: rsmc-mpi gathers them at its start and refuses a job
// of two builds with this line. (The suite has one build only, so the refusal of a real job is
// this function's.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/ranks.h"

namespace rsmc::test {
namespace {

TEST(Ranks, AJobOfTwoBuildsNamesTheFirstRankOfAnotherAndBoth) {
  const std::string a = "6de4ad4c176bb6dd6035620bfdadc362128608c7";
  const std::string b = a + "-dirty-04f6e6349a23";
  const std::string end = ": the ranks of a job must be one build; nothing was done";
  struct Case {
    const char* what;
    std::vector<std::string> builds;
    std::string line;
  };
  const Case cases[] = {
      {"one rank", {a}, ""},
      {"three ranks of one build", {a, a, a}, ""},
      {"the last rank of another", {a, a, b}, "rank 2 is rsmc build " + b + ", rank 0 is rsmc build " + a + end},
      {"the first of two others is named", {b, b, a, a}, "rank 2 is rsmc build " + a + ", rank 0 is rsmc build " + b + end},
      {"rank 0 of another build than all the others", {b, a, a}, "rank 1 is rsmc build " + a + ", rank 0 is rsmc build " + b + end},
      {"a build of a commit's first digits alone", {a, a.substr(0, 12)},
       "rank 1 is rsmc build " + a.substr(0, 12) + ", rank 0 is rsmc build " + a + end},
      {"control characters shown", {a, "x\x1B]0;t\x07"},
       "rank 1 is rsmc build x\\x1B]0;t\\x07, rank 0 is rsmc build " + a + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(other_build_among_ranks(c.builds), c.line);
  }
}

}  // namespace
}  // namespace rsmc::test
