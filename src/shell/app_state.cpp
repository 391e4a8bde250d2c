/*
 * Wires account, telemetry and connection state together at construction, and ends live work in a
 * fixed order on closing.
 */
#include "src/shell/app_state.hpp"

#include "src/telemetry/identity.hpp"

namespace lib {

AppState::AppState(platform::http::Client client, rt::Sender<DropNotice> drop_sender, std::string socket_name)
    : account(std::move(client)), connection(std::move(drop_sender)), bridge_socket(std::move(socket_name)) {
  // Reads the member, because socket_name has already been moved from.
  connection.bridge_socket_name = bridge_socket;
  account.observe_answers(account::AnswerObserver{
      .wants = [](std::string_view, std::string_view path,
                  std::uint16_t status) { return path == "/v1/me" && status == 200; },
      .tell = [](const account::Answered& answer) { telemetry::identity::identify(answer.body); },
  });
  connection.observe(account);
}

// Awaits each step before the next, so connections close only after terminals, streams and
// sign-ins.
boost::asio::awaitable<void> AppState::close_connections() {
  co_await terminals.clear();
  co_await host_streams->close_all();
  co_await sign_ins->close_all();
  co_await connection.close_all();
}

}  // namespace lib
