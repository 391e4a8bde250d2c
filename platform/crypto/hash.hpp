#pragma once
// Digests and the operating system's secure random source.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::crypto {

// SHA-256 of the bytes: 32 bytes.
std::string sha256(std::string_view bytes);

// HMAC-SHA-256 of the message under the key: 32 bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Bytes from OpenSSL's generator seeded by the operating system. A generator that cannot deliver is a broken
// platform, not a condition callers can handle: it ends the process.
std::string random_bytes(std::size_t count);
std::uint32_t random_u32();

}  // namespace platform::crypto
