#pragma once
// The thin handlers of the terminal commands.

#include <cstdint>
#include <optional>
#include <string>

#include "src/agent/ids.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// Stops the terminal `name`, or with `group` every terminal of the group it is the root of; null or the failure text.
boost::asio::awaitable<Answer> terminal_kill(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::TmuxName name, std::optional<bool> group);

// Input, size, flow and closing of an open terminal, for its owning window only; null or the failure text.
boost::asio::awaitable<Answer> terminal_write(Call call, std::string id, std::string data);
boost::asio::awaitable<Answer> terminal_resize(Call call, std::string id, std::uint32_t cols, std::uint32_t rows);
boost::asio::awaitable<Answer> terminal_flow(Call call, std::string id, bool paused);
boost::asio::awaitable<Answer> terminal_close(Call call, std::string id);
// The coding agents installed on the workstation, as an array of their words.
boost::asio::awaitable<Answer> terminal_agents(Call call, remote::ids::WorkstationId workstation);

}  // namespace lib
