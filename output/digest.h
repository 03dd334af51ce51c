#pragma once

#include <string>
#include <string_view>

namespace rsmc {

// The SHA-256 digest of BYTES in lower-case hexadecimal, as sha256sum prints it: the record of a
// run names each file it wrote by its digest, so that a reader can tell the run's files from
// another run's.
std::string sha256_hex(std::string_view bytes);

// BYTES in lower-case hexadecimal, two digits a byte.
std::string hex_of(std::string_view bytes);

}  // namespace rsmc
