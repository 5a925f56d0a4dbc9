/*
 * Hashes the bytes with OpenSSL in one call and writes each digest byte as two hexadecimal
 * characters.
 */
#include "common/sha256.hpp"

#include <array>

#include <openssl/sha.h>

namespace common {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    // The high half goes first: 0xA3 becomes a3.
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace common
