/*
 * Runs the sign-in commands of the coding agents on a workstation. status and sign_out go through
 * one_shot, which relays a single command and reads its output; start opens a channel whose lines
 * become events and keeps the channel's input in the table under the workstation's text. code and
 * cancel reach the running sign-in only through that stored input, so they need a start that has
 * succeeded.
 */
#include "src/runner/sign_ins.hpp"

#include <array>
#include <utility>

namespace remote::sign_in {

namespace asio = boost::asio;
namespace base = platform::base;
namespace json = platform::json;

namespace {

void close_input(const ssh::TermInputSender& input) { (void)input.send(ssh::TermInput{ssh::TermInput::Close{}}); }

asio::awaitable<Answer> one_shot(commands::Context at, ids::WorkstationId workstation, std::string line) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return base::unexpected(std::move(calls).error().message);
  auto output = co_await calls->relayed(std::move(line), std::string());
  if (!output) co_return base::unexpected(std::move(output).error());
  co_return answer(output->out, output->err, output->exit);
}

}  // namespace

asio::awaitable<void> SignIns::close_all() {
  auto table = co_await running.lock();
  for (const auto& [workstation, input] : *table) close_input(input);
  table->clear();
}

asio::awaitable<Answer> status(commands::Context at, ids::WorkstationId workstation) {
  constexpr std::array both = {SubscriptionTool::claude_code, SubscriptionTool::codex};
  co_return co_await one_shot(std::move(at), std::move(workstation), signin_command("status", both));
}

asio::awaitable<Answer> sign_out(commands::Context at, ids::WorkstationId workstation, SubscriptionTool tool) {
  const std::array one = {tool};
  co_return co_await one_shot(std::move(at), std::move(workstation), signin_command("out", one));
}

asio::awaitable<base::Result<void, std::string>> start(commands::Context at, Table table,
                                                       ids::WorkstationId workstation, SubscriptionTool tool) {
  auto live = co_await connection::dial::ensure_live_connection(at.emit, at.account, at.connections, workstation);
  if (!live) co_return base::unexpected(std::move(live).error().message);
  const platform::framework::EventName line_event{kSignInLineEvent, workstation.text()};
  const platform::framework::EventName end_event{kSignInEndEvent, workstation.text()};
  const std::array one = {tool};
  ssh::OnLine on_line = [emit = at.emit, line_event](std::string line) {
    // Lines that screened gives nothing for are dropped here, before any window sees them.
    auto shown = screened(std::move(line), kSignInDomains);
    if (shown) emit(line_event, json::Value(std::move(*shown)));
  };
  // The reason isn't looked at: a finished sign-in and a lost connection send the same event. The
  // entry stays in the table, so code may find an input whose pump has stopped.
  ssh::OnEnd on_end = [emit = at.emit, end_event](ssh::LinesEnd) { emit(end_event, json::Value()); };
  auto input = co_await ssh::follow_lines(*live, signin_command("start", one), std::move(on_line), std::move(on_end));
  // The table hasn't been touched yet, so a failed start leaves the entry of an earlier sign-in in
  // place.
  if (!input) co_return base::unexpected(std::move(input).error());
  std::optional<ssh::TermInputSender> earlier;
  {
    auto running = co_await table->running.lock();
    // The input is not moved here, because try_emplace may find the key taken and the exchange
    // below still needs it.
    auto [it, fresh] = running->try_emplace(workstation.text(), *input);
    if (!fresh) earlier = std::exchange(it->second, std::move(*input));
  }
  if (earlier) close_input(*earlier);
  co_return base::Result<void, std::string>{};
}

asio::awaitable<base::Result<void, std::string>> code(Table table, ids::WorkstationId workstation, std::string code) {
  // Checked before the lock and the lookup, so a bad code gets its own message even when no
  // sign-in is running.
  auto input = code_input(code);
  if (!input) co_return base::unexpected(std::move(input).error());
  auto running = co_await table->running.lock();
  auto it = running->find(workstation.text());
  // A pump that has stopped no longer takes input.
  if (it == running->end() || !it->second.send(ssh::TermInput{ssh::TermInput::Data{std::move(*input)}}))
    co_return base::unexpected(std::string(kSignInEnded));
  co_return base::Result<void, std::string>{};
}

asio::awaitable<void> cancel(Table table, ids::WorkstationId workstation) {
  std::optional<ssh::TermInputSender> input;
  {
    auto running = co_await table->running.lock();
    auto it = running->find(workstation.text());
    if (it == running->end()) co_return;
    // Moved out before the erase destroys the entry; a second cancel then finds nothing and
    // returns.
    input = std::move(it->second);
    running->erase(it);
  }
  close_input(*input);
}

}  // namespace remote::sign_in
