#pragma once
// DPoP proofs (RFC 9449): compact JWS texts signed with the session key (ES256).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/account/session_key.hpp"

namespace dpop {

struct Request {
  std::string_view method;                       // as given, e.g. "POST"
  std::string_view address;                      // the request URL; query and fragment are left out of "htu"
  std::optional<std::string_view> access_token;  // adds "ath" when given
};

inline constexpr std::string_view kNotUncompressed =
    "The session key's public point isn't an uncompressed P-256 point.";
inline constexpr std::string_view kInvalidAddress = "The request address is invalid: ";

// header.claims.signature, each part base64url without padding; both JSON objects compact with keys in byte order.
platform::base::Result<std::string, std::string> proof(const session_key::Es256Signer& signer, const Request& request);
// The same at a given wall-clock time (ms since the Unix epoch).
platform::base::Result<std::string, std::string> proof(const session_key::Es256Signer& signer, const Request& request,
                                                       std::uint64_t now_ms);

}  // namespace dpop
