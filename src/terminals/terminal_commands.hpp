#pragma once
// The terminal commands' own steps behind the dispatcher's window rule: input, size, flow and closing a terminal's
// view through the registry (owner first, then the act under a second look-up), and the probe of the coding agents
// installed on a workstation.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"
#include "src/terminals/terminals.hpp"

namespace terminals::commands {

using Done = platform::base::Result<void, std::string>;

inline constexpr std::string_view kAgentsUnchecked = "Couldn't check agents on this workstation.";
inline constexpr std::string_view kAgentProbe =
    "for agent in claude codex opencode; do if command -v \"$agent\" >/dev/null 2>&1; then printf '%s\\n' \"$agent\"; "
    "fi; done";

// Keystrokes or pasted text; dropped for a lost or unknown terminal. A paste keystroke stamps the bridge first.
boost::asio::awaitable<Done> write(Terminals& terminals, std::string id, std::string window, std::string data);
boost::asio::awaitable<Done> resize(Terminals& terminals, std::string id, std::string window, std::uint32_t cols,
                                    std::uint32_t rows);
boost::asio::awaitable<Done> flow(Terminals& terminals, std::string id, std::string window, bool paused);
// Removes the terminal and closes its channel; the terminal keeps running on the workstation.
boost::asio::awaitable<Done> close(Terminals& terminals, std::string id, std::string window);

// The agents whose names `command -v` resolves on the workstation, in the order claude, codex, opencode.
boost::asio::awaitable<platform::base::Result<std::vector<remote::ids::Agent>, std::string>> agents(
    remote::commands::Context at, remote::ids::WorkstationId workstation);

}  // namespace terminals::commands
