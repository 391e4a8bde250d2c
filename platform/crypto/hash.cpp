#include "platform/crypto/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "platform/base/fatal.hpp"
#include "platform/base/wire.hpp"
#include "platform/crypto/digest_internal.hpp"

namespace platform::crypto {

const EVP_MD* detail::sha256_md() {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) base::fatal("SHA-256 is unavailable");
  return md;
}

namespace {

using detail::sha256_md;

constexpr std::size_t kBlock = 64;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 of a then b, into out (32 bytes).
void sha256_two(EVP_MD_CTX* ctx, const unsigned char* a, std::size_t a_len, std::string_view b, unsigned char* out) {
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, a, a_len) != 1 ||
      EVP_DigestUpdate(ctx, b.data(), b.size()) != 1 || EVP_DigestFinal_ex(ctx, out, &len) != 1 || len != 32) {
    base::fatal("HMAC-SHA-256 is unavailable");
  }
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, sha256_md(),
                 nullptr) != 1 ||
      len != 32) {
    base::fatal("SHA-256 is unavailable");
  }
  return out;
}

// HMAC (RFC 2104) over the fetched digest.
std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char block[kBlock] = {};
  if (key.size() > kBlock) {
    const std::string hashed = sha256(key);
    std::copy(hashed.begin(), hashed.end(), block);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  unsigned char pad[kBlock];
  unsigned char inner[32];
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) base::fatal("OpenSSL allocation failed");
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  sha256_two(ctx.get(), pad, kBlock, message, inner);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  std::string out(32, '\0');
  sha256_two(ctx.get(), pad, kBlock, std::string_view(reinterpret_cast<const char*>(inner), sizeof inner),
             reinterpret_cast<unsigned char*>(out.data()));
  // The key is often secret (the nonce generator keys it with the private scalar's stream).
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    base::fatal("the secure random source failed");
  }
  return out;
}

std::uint32_t random_u32() {
  const std::string bytes = random_bytes(4);
  std::string_view in = bytes;
  std::uint32_t v = 0;
  base::wire::read_u32(in, v);
  return v;
}

}  // namespace platform::crypto
