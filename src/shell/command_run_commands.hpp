#pragma once
// The thin handlers of the command runs' commands: start a run, and interrupt then close one.

#include <optional>
#include <string>

#include "src/agent/ids.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// Null once the run has started (its output may already have come), or the failure text.
boost::asio::awaitable<Answer> command_run(Call call, remote::ids::WorkstationId workstation, std::string id,
                                           std::string command, std::optional<json::Value> place);
// Null; for a running run only after the interrupt's grace.
boost::asio::awaitable<Answer> command_stop(Call call, std::string id);

}  // namespace lib
