/*
 * Runs a command line on a workstation, emits its output and exit status, and keeps a registry
 * through which a run can be interrupted or closed by its identifier. run() takes a token from
 * starting() before opening the channel, then settles it with started() on success or abandon() on
 * failure. The exit handler spawns finish(), which calls ended() and then emits the exit event.
 * Because an end can overtake the registration, a flag kept per unregistered token passes the news
 * on to started(). Every registry method works under the same lock.
 */
#include "src/terminals/command_runs.hpp"

#include <utility>

#include "platform/base/encoding.hpp"
#include "platform/base/text.hpp"
#include "platform/json/value.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/time.hpp"
#include "src/agent/quote.hpp"
#include "src/connection/ensure.hpp"

namespace command_runs {

namespace asio = boost::asio;
namespace base = platform::base;
namespace json = platform::json;
namespace rt = platform::rt;

namespace {

// The result of the send is ignored, so closing a run late or twice is no error for the caller.
void close_input(const ssh::TermInputSender& input) { (void)input.send(ssh::TermInput{ssh::TermInput::Close{}}); }

}  // namespace

platform::framework::EventName output_event(std::string_view id) { return {kOutputEvent, id}; }
platform::framework::EventName exit_event(std::string_view id) { return {kExitEvent, id}; }

std::string command_script(std::string_view command,
                           const std::optional<remote::terminal_place::TerminalPlace>& place) {
  std::string line = place ? place->shell_prefix() : std::string();
  // Chained with &&, so the command runs only if the prefix and the export succeed. exec replaces
  // the outer shell, which makes bash's exit status the one reported.
  line += "export TERM=dumb NO_COLOR=1 && exec bash -lc ";
  // Quoting keeps the outer shell from expanding anything: echo 'a b'; $HOME becomes 'echo '\''a
  // b'\''; $HOME', and the login bash expands $HOME.
  line += remote::quote::sh_quote(command);
  return line;
}

CommandRuns::CommandRuns() : state_(std::make_shared<rt::Guarded<State>>()) {}

asio::awaitable<Token> CommandRuns::starting() {
  auto state = co_await state_->lock();
  // Counts up under the lock, so the first token is 1 and no two runs share one.
  const Token token = ++state->last;
  state->unregistered.emplace(token, false);
  co_return token;
}

asio::awaitable<void> CommandRuns::abandon(Token token) {
  auto state = co_await state_->lock();
  // started() won't be called for this token, so its flag would otherwise stay in the map as long
  // as the registry lives.
  state->unregistered.erase(token);
}

asio::awaitable<void> CommandRuns::started(std::string id, Token token, ssh::TermInputSender input) {
  auto state = co_await state_->lock();
  bool ended = false;
  // Takes the flag out along with its answer: from here on an end looks for this token among the
  // registered runs.
  if (auto it = state->unregistered.find(token); it != state->unregistered.end()) {
    ended = it->second;
    state->unregistered.erase(it);
  }
  // The new run replaces the old one under this identifier even when it has ended already.
  if (auto it = state->runs.find(id); it != state->runs.end()) {
    // The replaced run's end comes later and finds neither its token under this identifier nor a
    // flag to set.
    close_input(it->second.input);
    state->runs.erase(it);
  }
  if (!ended) state->runs.emplace(std::move(id), Run{std::move(input), token});
}

asio::awaitable<void> CommandRuns::ended(std::string id, Token token) {
  auto state = co_await state_->lock();
  // The token check protects a successor. If token 1 under "r" was replaced by token 2, a late end
  // for 1 sees 2 here, finds no flag for 1 below and changes nothing.
  if (auto it = state->runs.find(id); it != state->runs.end() && it->second.token == token) {
    state->runs.erase(it);
    co_return;
  }
  // Not registered yet: started() will read this mark and not keep the run.
  if (auto it = state->unregistered.find(token); it != state->unregistered.end()) it->second = true;
}

asio::awaitable<std::optional<ssh::TermInputSender>> CommandRuns::input(std::string id) {
  auto state = co_await state_->lock();
  auto it = state->runs.find(id);
  if (it == state->runs.end()) co_return std::nullopt;
  co_return it->second.input;
}

asio::awaitable<void> CommandRuns::clear() {
  auto state = co_await state_->lock();
  for (const auto& [id, run] : state->runs) close_input(run.input);
  // The closed runs' ends arrive afterwards and find nothing to remove, but finish() still emits
  // their exit events.
  state->runs.clear();
}

asio::awaitable<std::vector<std::string>> CommandRuns::running() {
  auto state = co_await state_->lock();
  std::vector<std::string> ids;
  // The map is unordered, so the identifiers come in no particular order.
  for (const auto& [id, run] : state->runs) ids.push_back(id);
  co_return ids;
}

namespace {

asio::awaitable<void> finish(connection::dial::Emit emit, CommandRuns runs, std::string id, Token token,
                             std::optional<std::uint32_t> exit) {
  // Removal comes before the event, so a listener that reacts to the exit by asking for the
  // running identifiers doesn't find this run.
  co_await runs.ended(id, token);
  emit(exit_event(id), exit ? json::Value(static_cast<std::uint64_t>(*exit)) : json::Value());
}

}  // namespace

asio::awaitable<base::Result<void, std::string>> run(remote::commands::Context at, CommandRuns runs,
                                                     remote::ids::WorkstationId workstation, std::string id,
                                                     std::string command,
                                                     std::optional<remote::terminal_place::TerminalPlace> place) {
  // Only the check trims. A command of nothing but spaces is refused, while "  ls" is passed on
  // with its leading spaces.
  if (base::trim(command).empty()) co_return base::unexpected(std::string(kNoCommand));
  auto live = co_await connection::dial::ensure_live_connection(at.emit, at.account, at.connections, workstation);
  if (!live) co_return base::unexpected(std::move(live).error().message);

  // Taken after the connection is up, so a failed dial has no token to abandon, and before the
  // channel opens, because on_exit needs it.
  const Token token = co_await runs.starting();
  // On the connection's loop, once per data message: encode and hand on, nothing kept.
  ssh::OnOutput on_output = [emit = at.emit, event = output_event(id)](std::string bytes) {
    emit(event, json::Value(base::base64_encode(bytes)));
  };
  // Holds a copy of the registry handle, which keeps the registry alive after run() returns. The
  // end is spawned because ended() has to await the lock, which a plain callback can't do.
  ssh::OnExit on_exit = [emit = at.emit, runs, id, token](std::optional<std::uint32_t> exit) {
    (void)rt::spawn(finish(emit, runs, id, token, exit));
  };
  auto input = co_await ssh::open_terminal(*live, command_script(command, place), kColumns, kRows, std::move(on_output),
                                           std::move(on_exit));
  if (!input) {
    co_await runs.abandon(token);
    co_return base::unexpected(std::move(input).error());
  }
  co_await runs.started(std::move(id), token, std::move(*input));
  co_return base::Result<void, std::string>{};
}

asio::awaitable<void> stop(CommandRuns runs, std::string id, std::chrono::milliseconds grace) {
  // Takes a copy of the input, so the lock is free during the grace period and the run's own end
  // can be recorded meanwhile.
  auto input = co_await runs.input(std::move(id));
  if (!input) co_return;
  (void)input->send(ssh::TermInput{ssh::TermInput::Data{std::string("\x03")}});
  co_await rt::sleep(grace);
  // Goes to the run that was interrupted, even if another has been started under the same
  // identifier during the wait.
  close_input(*input);
}

}  // namespace command_runs
