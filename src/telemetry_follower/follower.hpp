#pragma once
// The telemetry policy follower: one task for the life of the process that fetches the member's telemetry policy
// every 90 seconds, or at once when the telemetry identity changes, and hands it to the pipeline.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "src/account/account_state.hpp"
#include "src/telemetry/apply.hpp"

namespace telemetry::follower {

inline constexpr std::string_view kPolicyPath = "/v1/me/telemetry-policy";
inline constexpr std::string_view kKept =
    "The telemetry policy couldn't be refreshed; telemetry stops when the current policy expires.";

struct Settings {
  std::chrono::milliseconds interval{90000};
  pipeline::Settings pipeline;
};

// One step: the epoch, the identity, the policy request, then apply (or keep the pipeline as it is). The settings
// are the coroutine's own copy: a reference would dangle once a spawned step outlives its caller's temporary.
boost::asio::awaitable<void> refresh(account::AccountState& app, Settings settings = {});

// Installs the panic relay, then refreshes at once and after every interval or wake, for ever.
boost::asio::awaitable<void> follow(account::AccountState& app, Settings settings = {});

}  // namespace telemetry::follower
