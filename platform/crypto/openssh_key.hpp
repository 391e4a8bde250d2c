#pragma once
// The OpenSSH key formats for Ed25519: the unencrypted "openssh-key-v1" private-key text, the public-key blob,
// its one-line form and its SHA-256 fingerprint.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/crypto/ed25519.hpp"

namespace platform::crypto {

struct OpensshPrivateKey {
  Ed25519PrivateKey key;
  std::string comment;
  std::uint32_t check = 0;  // the private section's check integer, kept so the key writes back unchanged
};

// The armoured text: "-----BEGIN OPENSSH PRIVATE KEY-----", the base64 body in lines of 70 characters, the END
// line, each line ending with LF. Cipher and key-derivation function "none", one key, padding 1, 2, 3, ...
std::string openssh_private_key_text(const OpensshPrivateKey& key);

// Reads what `openssh_private_key_text` writes (and what ssh-keygen writes for an unencrypted Ed25519 key).
// Encrypted keys and other key types are refused: nothing here could use them.
base::Result<OpensshPrivateKey, std::string> parse_openssh_private_key(std::string_view text);

// string "ssh-ed25519", string public key (SSH wire encoding).
std::string openssh_public_blob(std::string_view ed25519_public_key);
// "ssh-ed25519 <base64 blob>" followed by " <comment>" when there is a comment.
std::string openssh_public_key_line(std::string_view ed25519_public_key, std::string_view comment);
// "SHA256:" and the unpadded base64 of the blob's SHA-256, as ssh-keygen -l prints it.
std::string openssh_fingerprint(std::string_view public_blob);

}  // namespace platform::crypto
