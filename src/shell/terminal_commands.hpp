#pragma once
// The thin handlers of the terminal commands.

#include <optional>

#include "src/agent/ids.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// Stops the terminal `name`, or with `group` every terminal of the group it is the root of; null or the failure text.
boost::asio::awaitable<Answer> terminal_kill(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::TmuxName name, std::optional<bool> group);

}  // namespace lib
