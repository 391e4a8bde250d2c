#pragma once
// The coding agents' sign-in on a workstation over its connection: the one-shot status and sign-out through the
// call relay, and the interactive sign-in on a session channel of its own, whose screened lines and end become
// events for every window and which takes the code the member pastes.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/base/result.hpp"
#include "platform/framework/event_name.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/sync.hpp"
#include "src/agent/ids.hpp"
#include "src/agent/sign_in.hpp"
#include "src/connection/channels.hpp"
#include "src/runner/commands.hpp"

namespace remote::sign_in {

// A screened line of the sign-in's output; its end carries nothing.
inline constexpr platform::framework::EventFamily kSignInLineEvent{"agent-sign-in:", "z.string()"};
inline constexpr platform::framework::EventFamily kSignInEndEvent{"agent-sign-in-end:", "z.null()"};

// The running sign-ins, at most one per workstation (by its identifier's text). An entry outlives its pump until a
// cancel, a new start or the closing of every connection. The lock is held only for table work and hand-overs.
class SignIns {
 public:
  platform::rt::Guarded<std::unordered_map<std::string, ssh::TermInputSender>> running;
  // Ends every running sign-in (each pump then emits its end event) and empties the table.
  boost::asio::awaitable<void> close_all();
};
using Table = std::shared_ptr<SignIns>;

using Answer = platform::base::Result<platform::json::Value, std::string>;

// "status" of both agents, and "out" of one: the last line's value, or the dial, relay or command's failure.
boost::asio::awaitable<Answer> status(commands::Context at, ids::WorkstationId workstation);
boost::asio::awaitable<Answer> sign_out(commands::Context at, ids::WorkstationId workstation, SubscriptionTool tool);
// Starts "start" with the tool on a channel of its own, replacing (and closing) a sign-in already running there.
boost::asio::awaitable<platform::base::Result<void, std::string>> start(commands::Context at, Table table,
                                                                        ids::WorkstationId workstation,
                                                                        SubscriptionTool tool);
// Hands the trimmed code and a line feed to the running sign-in.
boost::asio::awaitable<platform::base::Result<void, std::string>> code(Table table, ids::WorkstationId workstation,
                                                                       std::string code);
boost::asio::awaitable<void> cancel(Table table, ids::WorkstationId workstation);

}  // namespace remote::sign_in
