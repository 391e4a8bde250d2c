/*
 * Turns bytes into their SHA-256 digest as text and recognises that form; the form check hashes
 * nothing, so it can't tell whose digest it is.
 */
#include "src/explorer/content_hash.hpp"

#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"

namespace remote::content_hash {

std::string sha256_hex(std::string_view bytes) { return platform::base::hex_encode(platform::crypto::sha256(bytes)); }

bool is_sha256_hex(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace remote::content_hash
