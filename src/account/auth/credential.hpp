#pragma once
// The member's credential and the stored form of a desktop session.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.hpp"

namespace auth::credential {

struct Credential {
  // A desktop session issued by the service.
  struct Desktop {
    std::string session_id;
    std::string access_token;
    std::uint64_t access_expires_at = 0;  // ms since the Unix epoch
    std::string refresh_token;
    bool bound_to_key = false;  // true: requests carry DPoP proofs of the session key; false: a bearer token
    friend bool operator==(const Desktop&, const Desktop&) = default;
  };
  // An identity-provider token pair of an older sign-in, kept until it is migrated to a desktop session.
  struct Legacy {
    std::string access_token;  // empty when restored from the secret store
    std::string refresh_token;
    std::uint64_t access_expires_at = 0;  // ms since the Unix epoch; 0 = unknown, so the first use refreshes
    friend bool operator==(const Legacy&, const Legacy&) = default;
  };

  Credential(Desktop d) : value(std::move(d)) {}
  Credential(Legacy l) : value(std::move(l)) {}

  const Desktop* desktop() const { return std::get_if<Desktop>(&value); }
  const Legacy* legacy() const { return std::get_if<Legacy>(&value); }

  std::variant<Desktop, Legacy> value;
  friend bool operator==(const Credential&, const Credential&) = default;
};

// The value of the secret-store entry "desktop-session". The access token is not stored: a restored session gets
// a new one by its first refresh.
struct StoredDesktopSession {
  std::string session_id;
  std::string refresh_token;
  bool bound_to_key = false;

  // Compact JSON with the keys in this order: session_id, refresh_token, bound_to_key.
  std::string to_json() const;
  // Requires "session_id" and "refresh_token"; a missing "bound_to_key" is false; other keys are ignored.
  // The failure is the JSON reader's text.
  static platform::base::Result<StoredDesktopSession, std::string> parse(std::string_view text);

  friend bool operator==(const StoredDesktopSession&, const StoredDesktopSession&) = default;
};

}  // namespace auth::credential
