#pragma once

#include <string_view>

namespace rsmc {

// The build of this program, which decides its numbers beside the options: the commit its sources
// were at, 40 hex digits, followed by "-dirty-" and 12 hex digits of the digest of their changes
// where they differed from it; for sources outside a git checkout, "source-" and 12 hex digits of
// the digest of the sources' own names and bytes. Found at every build, so that a commit or a
// change of the sources makes another build. Letters, digits and '-' only.
std::string_view build_id();

}  // namespace rsmc
