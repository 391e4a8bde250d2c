/*
 * Runs the connection commands as coroutines that finish with a JSON Answer. Retry and network
 * change each build a fresh supervisor handle over the shared state. The key commands use the
 * state's account directly and share one result conversion.
 */
#include "src/shell/connection_commands.hpp"

#include "src/connection/device_ssh_key.hpp"
#include "src/shell/stream_commands.hpp"
#include "src/shell/terminal_commands.hpp"

namespace lib {

namespace {

// A failure's string becomes the JSON error value; a key becomes its to_json form.
Answer answer(base::Result<connection::device_ssh_key::DeviceSshKey, std::string> shown) {
  if (!shown) return base::unexpected(json::Value(std::move(shown).error()));
  return json::Value(shown->to_json());
}

}  // namespace

connection::supervisor::Handle supervisor_app(const fw::App& app, std::shared_ptr<AppState> state) {
  // Captures app by copy, so the callback can outlive this call.
  connection::dial::Emit emit = [app](const fw::EventName& event, const json::Value& payload) {
    (void)app.emit(event, payload);
  };
  AppState& s = *state;
  connection::supervisor::Hooks hooks;
  // Both fills must precede the return, which moves hooks, emit and state away.
  fill_terminal_hooks(hooks, terminal_app(app, state));
  fill_stream_hooks(hooks, emit, state);
  return std::make_shared<const connection::supervisor::App>(connection::supervisor::App{
      std::move(emit), s.account, s.connection, std::move(hooks), {}, {}, std::move(state)});
}

boost::asio::awaitable<Answer> connection_retry(Call call, std::string workstation) {
  auto app = supervisor_app(call.app, call.managed->app_state);
  // The local handle stays in the coroutine frame, keeping *app valid while suspended.
  co_await connection::supervisor::retry(*app, std::move(workstation));
  co_return json::Value();
}

boost::asio::awaitable<Answer> connection_network_changed(Call call) {
  co_await connection::supervisor::probe_all(supervisor_app(call.app, call.managed->app_state));
  co_return json::Value();
}

boost::asio::awaitable<Answer> device_ssh_key(Call call) {
  co_return answer(co_await connection::device_ssh_key::show(call.state().account));
}

boost::asio::awaitable<Answer> register_device_ssh_key(Call call) {
  AppState& app = call.state();
  co_return answer(co_await connection::device_ssh_key::register_again(app.account, app.connection.ssh_key_registered));
}

}  // namespace lib
