#pragma once
// The thin handlers of the agent calls' own commands: the version report and cancelling a call. Also what the
// agent calls reach a workstation through, made from the application and its state.

#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// The application's emit and the states of `state`, which must outlive the calls made with it.
remote::commands::Context agent_context(const fw::App& app, AppState& state);

boost::asio::awaitable<Answer> workstation_agent_version(Call call, remote::ids::WorkstationId workstation);
// Answers at once: whether a call was registered under the identifier (its signal is fired).
Answer remote_call_cancel(Call& call, remote::ids::CallId call_id);

}  // namespace lib
