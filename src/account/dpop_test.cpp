#include "src/account/dpop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/crypto/p256.hpp"
#include "platform/json/json.hpp"

namespace dpop {
namespace {

namespace base = platform::base;
namespace crypto = platform::crypto;
namespace json = platform::json;
namespace fs = std::filesystem;

struct Parts {
  std::string header_b64, claims_b64, signature_b64;
  std::string header, claims, signature;
};

Parts split(const std::string& proof) {
  Parts p;
  const auto a = proof.find('.');
  const auto b = proof.find('.', a + 1);
  p.header_b64 = proof.substr(0, a);
  p.claims_b64 = proof.substr(a + 1, b - a - 1);
  p.signature_b64 = proof.substr(b + 1);
  p.header = base::base64url_decode(p.header_b64).value();
  p.claims = base::base64url_decode(p.claims_b64).value();
  p.signature = base::base64url_decode(p.signature_b64).value();
  return p;
}

// A signer with a given public point, for the checks proofs make before they sign.
class PointSigner final : public session_key::Es256Signer {
 public:
  PointSigner(std::string point, std::optional<std::string> failure = std::nullopt)
      : point_(std::move(point)), failure_(std::move(failure)) {}
  base::Result<std::string, std::string> sign(std::string_view) const override {
    if (failure_) return base::unexpected(*failure_);
    return std::string(64, '\x01');
  }
  std::string public_point() const override { return point_; }

 private:
  std::string point_;
  std::optional<std::string> failure_;
};

session_key::SoftwareSigner software_signer() {
  return session_key::SoftwareSigner(crypto::P256PrivateKey::generate());
}

TEST(Dpop, ProofVerifiesWithTheOpensslCommand) {
  const auto signer = software_signer();
  auto proof = dpop::proof(signer, {"POST", "https://api.example.com/v1/desktop-sessions", std::nullopt});
  ASSERT_TRUE(proof) << proof.error();
  const Parts p = split(*proof);
  EXPECT_EQ(p.signature_b64.size(), 86u);

  std::string tmpl = (fs::temp_directory_path() / "quarn-dpop-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  // SubjectPublicKeyInfo of a P-256 key: the fixed DER prefix, then the uncompressed point.
  const std::string spki =
      base::hex_decode("3059301306072a8648ce3d020106082a8648ce3d030107034200").value() + signer.public_point();
  std::ofstream(dir / "key.pem") << "-----BEGIN PUBLIC KEY-----\n"
                                 << base::base64_encode(spki) << "\n-----END PUBLIC KEY-----\n";
  std::ofstream(dir / "sig.der", std::ios::binary) << crypto::es256_signature_to_der(p.signature);
  std::ofstream(dir / "input", std::ios::binary) << p.header_b64 << "." << p.claims_b64;
  auto verify = [&] {
    const std::string cmd = "openssl dgst -sha256 -verify " + (dir / "key.pem").string() + " -signature " +
                            (dir / "sig.der").string() + " " + (dir / "input").string() + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out(256, '\0');
    out.resize(fread(out.data(), 1, out.size(), f));
    pclose(f);
    return out;
  };
  EXPECT_EQ(verify(), "Verified OK\n");
  std::ofstream(dir / "input", std::ios::binary) << p.header_b64 << "." << p.claims_b64 << "x";
  EXPECT_EQ(verify(), "Verification failure\n");
  fs::remove_all(dir);
}

TEST(Dpop, HeaderAndClaimsHaveExactlyTheirKeysInByteOrder) {
  const auto signer = software_signer();
  const std::string point = signer.public_point();
  auto with_token = dpop::proof(signer, {"GET", "https://api.example.com/v1/me", "access-1"}, 1'700'000'000'999);
  auto without = dpop::proof(signer, {"POST", "https://api.example.com/v1/me", std::nullopt}, 1'700'000'001'000);
  ASSERT_TRUE(with_token && without);
  const Parts a = split(*with_token);
  const Parts b = split(*without);

  const std::string x = base::base64url_encode(point.substr(1, 32));
  const std::string y = base::base64url_encode(point.substr(33, 32));
  const std::string header =
      R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")" + x + R"(","y":")" + y + R"("},"typ":"dpop+jwt"})";
  EXPECT_EQ(a.header, header);
  EXPECT_EQ(x.size(), 43u);

  const auto jti_a = json::parse_value(a.claims).value()["jti"].get<std::string>();
  const auto jti_b = json::parse_value(b.claims).value()["jti"].get<std::string>();
  EXPECT_EQ(jti_a.size(), 22u);
  EXPECT_NE(jti_a, jti_b);
  const std::string ath = base::base64url_encode(crypto::sha256("access-1"));
  EXPECT_EQ(a.claims, R"({"ath":")" + ath +
                          R"(","htm":"GET","htu":"https://api.example.com/v1/me","iat":1700000000,"jti":")" + jti_a +
                          R"("})");
  EXPECT_EQ(b.claims,
            R"({"htm":"POST","htu":"https://api.example.com/v1/me","iat":1700000001,"jti":")" + jti_b + R"("})");
  EXPECT_TRUE(crypto::es256_verify(point, a.header_b64 + "." + a.claims_b64, a.signature));
}

TEST(Dpop, EachProofCarriesItsOwnSignersKey) {
  // Proofs of two keys in turn (a new session key after sign-in replaces the old one): no header of the other.
  const auto first = software_signer();
  const auto second = software_signer();
  for (const auto* signer : {&first, &second, &first}) {
    auto proof = dpop::proof(*signer, {"GET", "https://api.example.com/v1/me", "access-1"});
    ASSERT_TRUE(proof);
    const Parts parts = split(*proof);
    const auto jwk = json::parse_value(parts.header).value()["jwk"];
    EXPECT_EQ(jwk["x"].get<std::string>(), base::base64url_encode(signer->public_point().substr(1, 32)));
    EXPECT_TRUE(
        crypto::es256_verify(signer->public_point(), parts.header_b64 + "." + parts.claims_b64, parts.signature));
  }
}

TEST(Dpop, HtuIsTheNormalisedAddressWithoutQueryAndFragment) {
  const PointSigner signer("\x04" + std::string(64, '\x07'));
  struct Case {
    std::string address, htu;
  };
  const Case cases[] = {
      {"https://api.example.com/v1/workstations?limit=5#top", "https://api.example.com/v1/workstations"},
      {"https://API.Example.COM:443/v1/me", "https://api.example.com/v1/me"},
      {"https://api.example.com", "https://api.example.com/"},
      {"http://127.0.0.1:8080/a/b?", "http://127.0.0.1:8080/a/b"},
      {"wss://api.example.com:443/v1/signals#x", "wss://api.example.com/v1/signals"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto proof = dpop::proof(signer, {"GET", c.address, std::nullopt});
    ASSERT_TRUE(proof) << proof.error();
    EXPECT_EQ(json::parse_value(split(*proof).claims).value()["htu"], c.htu);
  }
}

TEST(Dpop, FailuresComeBeforeAnythingIsSigned) {
  struct Case {
    std::string name;
    std::string point;
    std::string address;
    std::optional<std::string> sign_failure;
    std::string error;
  };
  const std::string good = "\x04" + std::string(64, '\x07');
  const Case cases[] = {
      {"compressed point", "\x02" + std::string(32, '\x07'), "https://api.example.com/", std::nullopt,
       "The session key's public point isn't an uncompressed P-256 point."},
      {"wrong prefix", "\x05" + std::string(64, '\x07'), "https://api.example.com/", std::nullopt,
       "The session key's public point isn't an uncompressed P-256 point."},
      {"relative address", good, "/v1/me", std::nullopt, "The request address is invalid: "},
      {"bad port", good, "https://api.example.com:99999/", std::nullopt, "The request address is invalid: "},
      {"signer failure", good, "https://api.example.com/", "the key is gone", "the key is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PointSigner signer(c.point, c.sign_failure);
    auto proof = dpop::proof(signer, {"GET", c.address, std::nullopt});
    ASSERT_FALSE(proof);
    EXPECT_TRUE(proof.error().starts_with(c.error)) << proof.error();
  }
}

TEST(Dpop, HeaderJwkGivesTheRfc9449Thumbprint) {
  // The key of the RFC's example proofs and its JWK SHA-256 thumbprint (RFC 7638), as a service binds it.
  const std::string x = base::base64url_decode("l8tFrhx-34tV3hRICRDY9zCkDlpBhF42UQUfWVAWBFs").value();
  const std::string y = base::base64url_decode("9VE4jf_Ok_o64zbTTlcuNJajHmt6v9TDVrU0CdvGRDA").value();
  const PointSigner signer("\x04" + x + y);
  auto proof = dpop::proof(signer, {"POST", "https://server.example.com/token", std::nullopt});
  ASSERT_TRUE(proof);
  const auto header = json::parse_value(split(*proof).header).value();
  EXPECT_EQ(base::base64url_encode(crypto::sha256(json::dump(header["jwk"]))),
            "0ZcOCORZNYy-DWpqq30jZyJGHTN0d2HglBV3uiguA4I");
}

}  // namespace
}  // namespace dpop
