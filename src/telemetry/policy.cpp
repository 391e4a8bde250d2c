/*
 * Turns a parsed policy answer into one of three outcomes: a usable policy, telemetry off, or an
 * invalid policy with its reason. policy_from reads the body through the field table and then
 * returns at the first check that fails, so a later check can rely on the earlier ones having
 * passed. Nothing here reads a clock or keeps state; the caller passes the time in.
 */
#include "src/telemetry/policy.hpp"

#include <array>

#include "platform/http/headers.hpp"
#include "platform/json/fields.hpp"

namespace telemetry::policy {

namespace {

// The build's ingestion origins (src/CMakeLists.txt); the loopback one only in test builds.
constexpr std::array<std::string_view, 2> kOrigins = {QUARN_TELEMETRY_EU_ORIGIN, QUARN_TELEMETRY_US_ORIGIN};
#ifdef QUARN_TELEMETRY_LOOPBACK_ORIGIN
constexpr std::string_view kLoopbackOrigin = QUARN_TELEMETRY_LOOPBACK_ORIGIN;
#endif

// The order of these rows is also the order of the values in the array form, so moving a row
// changes what a five-value array means.
constexpr auto kResponse = json::fields<PolicyResponse>(
    "PolicyResponse", json::agent_positional,  //
    json::required("enabled", &PolicyResponse::enabled), json::required("environment", &PolicyResponse::environment),
    json::required("expires_at", &PolicyResponse::expires_at),
    json::required("project_token", &PolicyResponse::project_token), json::required("host", &PolicyResponse::host));

// An empty text counts as blank too, since the loop finds no other character in it.
bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

bool env_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

}  // namespace

std::string_view InvalidPolicy::text() const noexcept {
  switch (reason) {
    case Reason::format:
      return "the telemetry policy from QuarnOS isn't in the expected format";
    case Reason::host:
      return "the telemetry policy names a host that isn't a PostHog Cloud ingestion host";
    case Reason::expiry:
      return "the telemetry policy has expired or lasts longer than two minutes";
    case Reason::token:
      return "the telemetry policy is enabled without a project token";
    case Reason::environment:
      return "the telemetry policy names an invalid environment";
  }
  return "";
}

std::string InvalidPolicy::display() const {
  return std::string(text()) + "; telemetry is disabled. Check the clock on this computer and update QuarnOS.";
}

// The whole text must be equal: a trailing slash or a path after the origin is refused.
bool accepted_host(std::string_view host) noexcept {
  for (std::string_view origin : kOrigins)
    if (host == origin) return true;
#ifdef QUARN_TELEMETRY_LOOPBACK_ORIGIN
  if (host == kLoopbackOrigin) return true;
#endif
  return false;
}

bool is_environment(std::string_view text) noexcept {
  // The empty test has to come before text[0] is read.
  if (text.empty() || text.size() > 80 || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  for (char c : text)
    if (!env_char(c)) return false;
  return true;
}

Checked policy_from(const json::Node& body, std::uint64_t now_ms) {
  using R = InvalidPolicy::Reason;
  // The array form holds exactly the five values.
  if (body.is_array() && body.items().size() != 5) return InvalidPolicy{R::format};
  auto read = json::read_record(body, kResponse);
  if (!read) return InvalidPolicy{R::format};
  const PolicyResponse& r = *read;
  // Returns before the other values are looked at, so a disabled policy with a bad host is still
  // Off and not an error.
  if (!r.enabled) return Off{};
  if (!accepted_host(r.host)) return InvalidPolicy{R::host};
  // The first half keeps the unsigned subtraction from wrapping round. With now_ms 1000, an expiry
  // of 1000 fails there, 121000 leaves exactly 120000 and passes, and 121001 is refused.
  if (!(now_ms < r.expires_at && r.expires_at - now_ms <= kMaxLifetimeMs)) return InvalidPolicy{R::expiry};
  // A token that is not header text (a CR or LF among its bytes) would change the Authorization header it goes into.
  if (blank(r.project_token) || !platform::http::printable_header_value(r.project_token))
    return InvalidPolicy{R::token};
  if (!is_environment(r.environment)) return InvalidPolicy{R::environment};
  return Policy{r.host, r.project_token, r.environment, r.expires_at};
}

}  // namespace telemetry::policy
