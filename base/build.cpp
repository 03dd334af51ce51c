#include "base/build.h"

// RSMC_BUILD_ID, written by cmake/build_id.cmake into the build directory.
#include "build_id.h"

namespace rsmc {

std::string_view build_id() { return RSMC_BUILD_ID; }

}  // namespace rsmc
