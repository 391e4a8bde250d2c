#include "src/account/dpop.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/time.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

namespace dpop {

namespace base = platform::base;
namespace crypto = platform::crypto;
namespace json = platform::json;

base::Result<std::string, std::string> proof(const session_key::Es256Signer& signer, const Request& request) {
  return proof(signer, request, base::now_ms());
}

base::Result<std::string, std::string> proof(const session_key::Es256Signer& signer, const Request& request,
                                             std::uint64_t now_ms) {
  const std::uint64_t iat = now_ms / 1000;
  const std::string jti = base::base64url_encode(crypto::random_bytes(16));

  const std::string point = signer.public_point();
  if (point.size() != 65 || point[0] != '\x04') return base::unexpected(std::string(kNotUncompressed));

  // json::Value keeps object keys in byte order, nested objects included.
  json::Value header = {
      {"alg", "ES256"},
      {"jwk",
       {{"crv", "P-256"},
        {"kty", "EC"},
        {"x", base::base64url_encode(point.substr(1, 32))},
        {"y", base::base64url_encode(point.substr(33, 32))}}},
      {"typ", "dpop+jwt"},
  };

  auto url = platform::url::parse(request.address);
  if (!url) return base::unexpected(std::string(kInvalidAddress) + url.error());
  json::Value claims = {
      {"htm", std::string(request.method)},
      {"htu", url->without_query_and_fragment().href()},
      {"iat", iat},
      {"jti", jti},
  };
  if (request.access_token) claims["ath"] = base::base64url_encode(crypto::sha256(*request.access_token));

  const std::string signing_input =
      base::base64url_encode(json::dump(header)) + "." + base::base64url_encode(json::dump(claims));
  auto signature = signer.sign(signing_input);
  if (!signature) return base::unexpected(std::move(signature).error());
  return signing_input + "." + base::base64url_encode(*signature);
}

}  // namespace dpop
