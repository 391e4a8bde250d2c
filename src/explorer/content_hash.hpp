#pragma once
// The content hash a file read hands out and the save compares: SHA-256 of the bytes exactly as stored.

#include <string>
#include <string_view>

namespace remote::content_hash {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Whether the text is such a hash: exactly 64 characters, each "0" to "9" or "a" to "f" (never upper case).
bool is_sha256_hex(std::string_view text) noexcept;

}  // namespace remote::content_hash
