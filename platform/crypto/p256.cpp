#include "platform/crypto/p256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "platform/base/fatal.hpp"
#include "platform/crypto/digest_internal.hpp"
#include "platform/crypto/hash.hpp"

namespace platform::crypto {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

constexpr std::size_t kSize = 32;

// Allocation failures inside OpenSSL leave nothing sensible to report: the
// process is out of memory.
template <class T>
T* must(T* p) {
  if (p == nullptr) base::fatal("OpenSSL allocation failed");
  return p;
}
void must(int ok) {
  if (ok != 1) base::fatal("OpenSSL EC arithmetic failed");
}

// Built once and shared: building the group (and its generator tables) per
// signature was most of a signature's cost. OpenSSL only reads a group passed
// as const, so concurrent use from any thread is safe.
const EC_GROUP* p256() {
  static const EC_GROUP* const group = must(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return group;
}

Bn new_bn() { return Bn(must(BN_new())); }

Bn bn_from(std::string_view bytes) {
  return Bn(
      must(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr)));
}

std::string bn_bytes(const BIGNUM* b) {
  std::string out(kSize, '\0');
  must(BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), kSize) == static_cast<int>(kSize) ? 1 : 0);
  return out;
}

const BIGNUM* order(const EC_GROUP* g) { return must(EC_GROUP_get0_order(g)); }

std::string public_point_of(const EC_GROUP* g, const BIGNUM* d, BN_CTX* ctx) {
  Point p(must(EC_POINT_new(g)));
  must(EC_POINT_mul(g, p.get(), d, nullptr, nullptr, ctx));
  std::string out(65, '\0');
  if (EC_POINT_point2oct(g, p.get(), POINT_CONVERSION_UNCOMPRESSED, reinterpret_cast<unsigned char*>(out.data()),
                         out.size(), ctx) != out.size()) {
    base::fatal("OpenSSL couldn't encode a P-256 point");
  }
  return out;
}

// The HMAC-DRBG of RFC 6979 section 3.2 for qlen = hlen = 256, where bits2int
// is the plain big-endian integer and bits2octets(h) is h reduced once below n.
class NonceSequence {
 public:
  NonceSequence(std::string_view scalar, std::string_view digest, const BIGNUM* n) : n_(n) {
    Bn h = bn_from(digest);
    if (BN_cmp(h.get(), n) >= 0) must(BN_sub(h.get(), h.get(), n));
    const std::string h_octets = bn_bytes(h.get());
    v_.assign(kSize, '\x01');
    k_.assign(kSize, '\x00');
    const std::string seed = std::string(scalar) + h_octets;
    k_ = hmac_sha256(k_, v_ + '\x00' + seed);
    v_ = hmac_sha256(k_, v_);
    k_ = hmac_sha256(k_, v_ + '\x01' + seed);
    v_ = hmac_sha256(k_, v_);
  }

  // The next candidate in [1, n-1].
  Bn next() {
    for (;;) {
      if (started_) {
        k_ = hmac_sha256(k_, v_ + '\x00');
        v_ = hmac_sha256(k_, v_);
      }
      started_ = true;
      v_ = hmac_sha256(k_, v_);
      Bn k = bn_from(v_);
      if (!BN_is_zero(k.get()) && BN_cmp(k.get(), n_) < 0) return k;
    }
  }

 private:
  const BIGNUM* n_;
  std::string v_;
  std::string k_;
  bool started_ = false;
};

}  // namespace

base::Result<P256PrivateKey, std::string> P256PrivateKey::from_scalar(std::string_view scalar) {
  if (scalar.size() != kSize) {
    return base::unexpected("a P-256 private scalar is 32 bytes, not " + std::to_string(scalar.size()));
  }
  const EC_GROUP* g = p256();
  Bn d = bn_from(scalar);
  if (BN_is_zero(d.get())) return base::unexpected(std::string("the P-256 private scalar is zero"));
  if (BN_cmp(d.get(), order(g)) >= 0) {
    return base::unexpected(std::string("the P-256 private scalar isn't below the group order"));
  }
  BnCtx ctx(must(BN_CTX_new()));
  return P256PrivateKey(std::string(scalar), public_point_of(g, d.get(), ctx.get()));
}

P256PrivateKey P256PrivateKey::generate() {
  // Rejection sampling keeps the draw uniform; the chance of one retry is about
  // 2^-32.
  for (;;) {
    auto key = from_scalar(random_bytes(kSize));
    if (key) return std::move(*key);
  }
}

std::string rfc6979_nonce(const P256PrivateKey& key, std::string_view digest) {
  NonceSequence seq(key.scalar(), digest, order(p256()));
  return bn_bytes(seq.next().get());
}

std::string es256_sign(const P256PrivateKey& key, std::string_view message) {
  const std::string digest = sha256(message);
  const EC_GROUP* g = p256();
  const BIGNUM* n = order(g);
  BnCtx ctx(must(BN_CTX_new()));
  Bn d = bn_from(key.scalar());
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  Bn e = bn_from(digest);
  NonceSequence seq(key.scalar(), digest, n);
  Point r_point(must(EC_POINT_new(g)));
  Bn x = new_bn();
  Bn r = new_bn();
  Bn s = new_bn();
  Bn k_inv = new_bn();
  for (;;) {
    Bn k = seq.next();
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    must(EC_POINT_mul(g, r_point.get(), k.get(), nullptr, nullptr, ctx.get()));
    must(EC_POINT_get_affine_coordinates(g, r_point.get(), x.get(), nullptr, ctx.get()));
    must(BN_nnmod(r.get(), x.get(), n, ctx.get()));
    if (BN_is_zero(r.get())) continue;
    // s = k^-1 (e + r d) mod n
    must(BN_mod_mul(s.get(), r.get(), d.get(), n, ctx.get()));
    must(BN_mod_add(s.get(), s.get(), e.get(), n, ctx.get()));
    must(BN_mod_inverse(k_inv.get(), k.get(), n, ctx.get()) != nullptr ? 1 : 0);
    must(BN_mod_mul(s.get(), s.get(), k_inv.get(), n, ctx.get()));
    if (BN_is_zero(s.get())) continue;
    return bn_bytes(r.get()) + bn_bytes(s.get());
  }
}

std::string es256_signature_to_der(std::string_view signature) {
  if (signature.size() != 2 * kSize) return {};
  ECDSA_SIG* sig = must(ECDSA_SIG_new());
  Bn r = bn_from(signature.substr(0, kSize));
  Bn s = bn_from(signature.substr(kSize));
  ECDSA_SIG_set0(sig, r.release(), s.release());
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

bool es256_verify(std::string_view public_point, std::string_view message, std::string_view signature) {
  const std::string der = es256_signature_to_der(signature);
  if (der.empty()) return false;
  OSSL_PARAM_BLD* bld = must(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, public_point.data(), public_point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  const bool loaded = params != nullptr && pctx != nullptr && EVP_PKEY_fromdata_init(pctx) == 1 &&
                      EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  if (!loaded) return false;
  EVP_MD_CTX* mctx = must(EVP_MD_CTX_new());
  const bool ok = EVP_DigestVerifyInit(mctx, nullptr, detail::sha256_md(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(mctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(mctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace platform::crypto
