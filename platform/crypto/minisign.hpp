#pragma once
// Verifying minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 for the prehashed form that
// minisign writes by default), the form update packages are signed in.

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::crypto {

// `public_key`: a minisign public key file's text, or the base64 of that text, or its key line alone.
// `signature`: a .minisig file's text, or the base64 of that text. Succeeds only when the key identifiers
// match and both the signature of the message and the global signature of the trusted comment verify.
base::Result<void, std::string> minisign_verify(std::string_view public_key, std::string_view signature,
                                                std::string_view message);

// BLAKE2b-512 of the bytes: 64 bytes.
std::string blake2b512(std::string_view bytes);

}  // namespace platform::crypto
