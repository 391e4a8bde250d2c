#include "src/shell/terminal_commands.hpp"

#include "src/agent/host_vocabulary.hpp"
#include "src/shell/agent_commands.hpp"
#include "src/terminals/terminal_commands.hpp"
#include "src/terminals/terminal_kill.hpp"

namespace lib {

boost::asio::awaitable<Answer> terminal_kill(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::TmuxName name, std::optional<bool> group) {
  auto stopped = co_await remote::terminal_kill::terminal_kill(
      agent_context(call.app, call.state()), std::move(workstation), std::move(name), group.value_or(false));
  if (!stopped) co_return base::unexpected(json::Value(std::move(stopped).error()));
  co_return json::Value();
}

namespace {

Answer done(const terminals::commands::Done& outcome) {
  if (!outcome) return base::unexpected(json::Value(outcome.error()));
  return json::Value();
}

}  // namespace

boost::asio::awaitable<Answer> terminal_write(Call call, std::string id, std::string data) {
  co_return done(co_await terminals::commands::write(call.state().terminals, std::move(id), call.request.window_label,
                                                     std::move(data)));
}

boost::asio::awaitable<Answer> terminal_resize(Call call, std::string id, std::uint32_t cols, std::uint32_t rows) {
  co_return done(co_await terminals::commands::resize(call.state().terminals, std::move(id), call.request.window_label,
                                                      cols, rows));
}

boost::asio::awaitable<Answer> terminal_flow(Call call, std::string id, bool paused) {
  co_return done(
      co_await terminals::commands::flow(call.state().terminals, std::move(id), call.request.window_label, paused));
}

boost::asio::awaitable<Answer> terminal_close(Call call, std::string id) {
  co_return done(co_await terminals::commands::close(call.state().terminals, std::move(id), call.request.window_label));
}

boost::asio::awaitable<Answer> terminal_agents(Call call, remote::ids::WorkstationId workstation) {
  auto found = co_await terminals::commands::agents(agent_context(call.app, call.state()), std::move(workstation));
  if (!found) co_return base::unexpected(json::Value(std::move(found).error()));
  json::Value words = json::Value::array();
  for (auto agent : *found) words.push_back(std::string(remote::host_vocabulary::word(agent)));
  co_return words;
}

}  // namespace lib
