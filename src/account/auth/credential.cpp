/*
 * Writes a stored desktop session as compact JSON and reads it back, using the same three key
 * names in both directions, so a change to a name has to be made in both functions.
 */
#include "src/account/auth/credential.hpp"

#include <optional>

#include "platform/json/json.hpp"

namespace auth::credential {

namespace base = platform::base;
namespace json = platform::json;

std::string StoredDesktopSession::to_json() const {
  json::Record r;
  r["session_id"] = session_id;
  r["refresh_token"] = refresh_token;
  r["bound_to_key"] = bound_to_key;
  return json::dump(r);
}

base::Result<StoredDesktopSession, std::string> StoredDesktopSession::parse(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return base::unexpected(std::move(doc).error().message);
  // Left empty until the reader fills them. Both are required, so a successful read guarantees the
  // dereferences below; `bound` starts as the value for a missing key.
  std::optional<std::string> session_id, refresh_token;
  bool bound = false;
  auto ok = json::RecordReader("StoredDesktopSession", json::agent)
                .required("session_id", session_id)
                .required("refresh_token", refresh_token)
                .defaulted("bound_to_key", bound)
                .read(*doc);
  if (!ok) return base::unexpected(std::move(ok).error().message);
  return StoredDesktopSession{std::move(*session_id), std::move(*refresh_token), bound};
}

}  // namespace auth::credential
