#pragma once
// The content hash a file read hands out and the save compares: SHA-256 of the bytes exactly as stored.

#include <string>
#include <string_view>

namespace remote::content_hash {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The form sha256_hex and the workstation's sha256sum print: exactly 64 characters of 0-9 and a-f, no capitals.
bool is_sha256_hex(std::string_view text) noexcept;

}  // namespace remote::content_hash
