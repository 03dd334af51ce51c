/*
 * Turns bytes into lower-case hexadecimal, and takes SHA-256 digests through nettle, whose raw
 * output goes through the same conversion.
 */
#include "output/digest.h"

#include <nettle/sha2.h>

#include <cstdint>

namespace rsmc {

std::string sha256_hex(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return hex_of({reinterpret_cast<const char*>(digest), sizeof digest});
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could give a negative index; 0xab gives a, then b.
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

}  // namespace rsmc
