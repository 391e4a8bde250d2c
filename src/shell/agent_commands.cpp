/*
 * Connects two interface commands to the remote layer, and builds the context that these and other
 * handlers hand to it. Both reach shared state through the call, and a failed version handshake
 * comes back as a JSON error.
 */
#include "src/shell/agent_commands.hpp"

#include "src/runner/host_version.hpp"

namespace lib {

remote::commands::Context agent_context(const fw::App& app, AppState& state) {
  // Holds its own copy of the application handle, since the emitter may be used after the `app`
  // reference is gone.
  connection::dial::Emit emit = [app](const fw::EventName& event, const json::Value& payload) {
    (void)app.emit(event, payload);
  };
  return remote::commands::Context{std::move(emit), state.account, state.connection, state.outdated_hosts};
}

boost::asio::awaitable<Answer> workstation_agent_version(Call call, remote::ids::WorkstationId workstation) {
  // The call keeps the state alive while the handshake runs.
  auto report = co_await remote::host_version::agent_version(agent_context(call.app, call.state()), workstation);
  if (!report) co_return base::unexpected(json::Value(remote::host_reply::to_json(report.error())));
  co_return json::Value(remote::host_version::to_json(*report));
}

Answer remote_call_cancel(Call& call, remote::ids::CallId call_id) {
  return json::Value(call.state().call_cancels->cancel(call_id));
}

}  // namespace lib
