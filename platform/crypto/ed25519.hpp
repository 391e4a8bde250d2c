#pragma once
// Ed25519 keys and signatures (RFC 8032) on OpenSSL.

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::crypto {

class Ed25519PrivateKey {
 public:
  // Derives the key pair from a 32-byte seed.
  static base::Result<Ed25519PrivateKey, std::string> from_seed(std::string_view seed);

  const std::string& seed() const { return seed_; }              // 32 bytes
  const std::string& public_key() const { return public_key_; }  // 32 bytes

  // The 64-byte signature of the message itself (Ed25519 hashes internally).
  base::Result<std::string, std::string> sign(std::string_view message) const;

 private:
  Ed25519PrivateKey(std::string seed, std::string public_key)
      : seed_(std::move(seed)), public_key_(std::move(public_key)) {}
  std::string seed_;
  std::string public_key_;
};

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace platform::crypto
