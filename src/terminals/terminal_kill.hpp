#pragma once
// Stopping a terminal, or a terminal's whole group, on the workstation: the stop script relayed on the interactive
// lane.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/runner/commands.hpp"

namespace remote::terminal_kill {

inline constexpr std::string_view kFailurePrefix = "Could not stop the terminal: ";

// None for exit 0; otherwise the prefix and the script's whole standard error (invalid UTF-8 replaced, nothing
// trimmed), also for an exit without a code.
std::optional<std::string> failure(const ssh::CallOutput& output);

// The dial's or the relay's failure text unchanged, or `failure`'s text.
boost::asio::awaitable<platform::base::Result<void, std::string>> terminal_kill(commands::Context at,
                                                                                ids::WorkstationId workstation,
                                                                                ids::TmuxName name, bool group);

}  // namespace remote::terminal_kill
