#pragma once
// ECDSA over P-256 with SHA-256 (ES256). Signing uses deterministic nonces (RFC 6979), which OpenSSL 3.0 lacks,
// computed here on OpenSSL's BIGNUM and EC_POINT primitives.

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::crypto {

class P256PrivateKey {
 public:
  // From a 32-byte big-endian scalar, which must be non-zero and below the group order.
  static base::Result<P256PrivateKey, std::string> from_scalar(std::string_view scalar);
  // A scalar drawn uniformly from [1, n-1] with the secure random source.
  static P256PrivateKey generate();

  const std::string& scalar() const { return scalar_; }              // 32 bytes, big-endian
  const std::string& public_point() const { return public_point_; }  // 65 bytes: 0x04, X, Y

 private:
  P256PrivateKey(std::string scalar, std::string public_point)
      : scalar_(std::move(scalar)), public_point_(std::move(public_point)) {}
  std::string scalar_;
  std::string public_point_;
};

// The first RFC 6979 nonce for this key and a 32-byte SHA-256 digest (32 bytes, big-endian); the signer draws
// further ones from the same sequence only when a nonce gives r or s zero.
std::string rfc6979_nonce(const P256PrivateKey& key, std::string_view digest);

// The signature over SHA-256 of the message: r then s, 32 bytes each, big-endian.
std::string es256_sign(const P256PrivateKey& key, std::string_view message);

// Checks an r||s signature over SHA-256 of the message against an uncompressed public point.
bool es256_verify(std::string_view public_point, std::string_view message, std::string_view signature);

// r||s (64 bytes) as the DER ECDSA-Sig-Value other tools expect; empty for input of another length.
std::string es256_signature_to_der(std::string_view signature);

}  // namespace platform::crypto
