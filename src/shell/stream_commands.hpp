#pragma once
// The thin handlers of the followed streams' commands: start and stop a discussion's transcript, the
// workstation's state and its engine's views.

#include <cstdint>

#include "src/agent/ids.hpp"
#include "src/connection/reconnect.hpp"
#include "src/runner/host_streams.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

boost::asio::awaitable<Answer> host_engine_watch_start(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> host_engine_watch_stop(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> host_watch_start(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> host_watch_stop(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> host_follow_start(Call call, remote::ids::WorkstationId workstation,
                                                 remote::ids::DiscussionId discussion, std::uint64_t after);
boost::asio::awaitable<Answer> host_follow_stop(Call call, remote::ids::DiscussionId discussion);

// What the reconnect supervisor asks of the followed streams: those lost on a workstation (by their debug
// texts), attaching one again, giving one or all of a workstation's up. The hooks hold the state.
void fill_stream_hooks(connection::supervisor::Hooks& hooks, connection::dial::Emit emit,
                       std::shared_ptr<AppState> state);

}  // namespace lib
