#pragma once
// The thin handlers of the coding agents' sign-in on a workstation: status, sign-out, the interactive sign-in
// with its code, and cancelling it.

#include <string>

#include "src/agent/ids.hpp"
#include "src/runner/sign_ins.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

boost::asio::awaitable<Answer> agent_sign_in_status(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> agent_sign_out(Call call, remote::ids::WorkstationId workstation,
                                              remote::sign_in::SubscriptionTool tool);
boost::asio::awaitable<Answer> agent_sign_in_start(Call call, remote::ids::WorkstationId workstation,
                                                   remote::sign_in::SubscriptionTool tool);
boost::asio::awaitable<Answer> agent_sign_in_code(Call call, remote::ids::WorkstationId workstation, std::string code);
boost::asio::awaitable<Answer> agent_sign_in_cancel(Call call, remote::ids::WorkstationId workstation);

}  // namespace lib
