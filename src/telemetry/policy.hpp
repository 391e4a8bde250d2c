#pragma once
// The member's telemetry policy from the service: whether telemetry may leave the computer, to which ingestion
// host, under which project token and environment, and until when (at most two minutes ahead).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/json.hpp"

namespace telemetry::policy {

namespace json = platform::json;

struct PolicyResponse {
  bool enabled = false;
  std::string environment;
  std::uint64_t expires_at = 0;
  std::string project_token;
  std::string host;
};

// A checked policy. The texts are as received (the token is not trimmed).
struct Policy {
  std::string host;
  std::string project_token;
  std::string environment;
  std::uint64_t expiry = 0;
  friend bool operator==(const Policy&, const Policy&) = default;
};

struct InvalidPolicy {
  enum class Reason { format, host, expiry, token, environment };
  Reason reason;
  std::string_view text() const noexcept;
  // "{reason}; telemetry is disabled. Check the clock on this computer and update QuarnOS."
  std::string display() const;
  friend bool operator==(const InvalidPolicy&, const InvalidPolicy&) = default;
};

// Telemetry off.
struct Off {
  friend bool operator==(Off, Off) = default;
};

using Checked = std::variant<Policy, Off, InvalidPolicy>;

// How long a policy may last at most, in milliseconds.
inline constexpr std::uint64_t kMaxLifetimeMs = 120000;

// The ingestion origins a policy may name: two of the build's settings, and in test builds a loopback one.
bool accepted_host(std::string_view host) noexcept;

// 1 to 80 characters; the first a lowercase letter; each a lowercase letter, digit, "_", "." or "-".
bool is_environment(std::string_view text) noexcept;

// The body of the policy answer checked at `now_ms`, the checks in order: format (the five keys once each, or an
// array of the five values), enabled, host, expiry, token, environment.
Checked policy_from(const json::Node& body, std::uint64_t now_ms);

}  // namespace telemetry::policy
