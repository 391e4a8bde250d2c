#include "src/shell/connection_commands.hpp"

#include "src/connection/device_ssh_key.hpp"

namespace lib {

namespace {

Answer answer(base::Result<connection::device_ssh_key::DeviceSshKey, std::string> shown) {
  if (!shown) return base::unexpected(json::Value(std::move(shown).error()));
  return json::Value(shown->to_json());
}

}  // namespace

boost::asio::awaitable<Answer> device_ssh_key(Call call) {
  co_return answer(co_await connection::device_ssh_key::show(call.state().account));
}

boost::asio::awaitable<Answer> register_device_ssh_key(Call call) {
  AppState& app = call.state();
  co_return answer(co_await connection::device_ssh_key::register_again(app.account, app.connection.ssh_key_registered));
}

}  // namespace lib
