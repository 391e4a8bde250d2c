#include "platform/crypto/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace platform::crypto {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL's description of the newest queued error, emptying the queue.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

base::Result<Ed25519PrivateKey, std::string> Ed25519PrivateKey::from_seed(std::string_view seed) {
  if (seed.size() != 32) {
    return base::unexpected("an Ed25519 seed is 32 bytes, not " + std::to_string(seed.size()));
  }
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size());
  if (pkey == nullptr) return base::unexpected(openssl_error("OpenSSL refused the Ed25519 seed"));
  std::string pub(32, '\0');
  size_t len = pub.size();
  const bool ok =
      EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(pub.data()), &len) == 1 && len == 32;
  EVP_PKEY_free(pkey);
  if (!ok) return base::unexpected(openssl_error("OpenSSL couldn't derive the Ed25519 public key"));
  return Ed25519PrivateKey(std::string(seed), std::move(pub));
}

base::Result<std::string, std::string> Ed25519PrivateKey::sign(std::string_view message) const {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed_), seed_.size());
  if (pkey == nullptr) return base::unexpected(openssl_error("OpenSSL refused the Ed25519 key"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  const bool ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message), message.size()) == 1 &&
      len == 64;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) return base::unexpected(openssl_error("OpenSSL couldn't make an Ed25519 signature"));
  return sig;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size());
  if (pkey == nullptr) {
    ERR_clear_error();
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, bytes(signature), signature.size(), bytes(message), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return ok;
}

}  // namespace platform::crypto
