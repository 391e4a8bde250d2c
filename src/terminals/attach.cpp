/*
 * Runs a workstation's terminal for one window: it connects, starts the terminal command on a
 * channel and turns output, state and end into events for that window. open() registers the spec
 * and then calls attach(), which reads it back from the registry, so attach() works equally for an
 * entry that already exists. Each attach draws a token, and the channel's end presents it to the
 * registry, which answers whether there is an ending to report. That end can come before the
 * attach is stored; attach() then emits it itself.
 */
#include "src/terminals/attach.hpp"

#include "platform/base/encoding.hpp"
#include "platform/rt/runtime.hpp"
#include "src/connection/bridge_socket.hpp"
#include "src/connection/channels.hpp"
#include "src/connection/ensure.hpp"
#include "src/terminals/terminal_runtime.hpp"

namespace terminals {

namespace asio = boost::asio;
namespace base = platform::base;
namespace json = platform::json;

std::string notice_line(std::string_view text) { return "\x1b[90m[quarn] " + std::string(text) + "\x1b[0m\r\n"; }

void emit_state(const App& app, std::string_view window, std::string_view id, TerminalState state) {
  app.emit_to(window, {kStateEvent, id}, json::Value(std::string(word(state))));
}

// Uses the output event and its base64 form, so the notice appears among the terminal's own bytes.
void emit_notice(const App& app, std::string_view window, std::string_view id, std::string_view text) {
  app.emit_to(window, {kOutputEvent, id}, json::Value(base::base64_encode(notice_line(text))));
}

namespace {

// Presence decides, not the value: an exit of 0 still sends the exit event, while an unset one
// tells the window that the terminal is reattaching.
void emit_ending(const App& app, std::string_view id, const Ending& ending) {
  if (ending.exit)
    app.emit_to(ending.window, {kExitEvent, id}, json::Value(*ending.exit));
  else
    emit_state(app, ending.window, id, TerminalState::reattaching);
}

// A spec without a root serves as its own root: its name is passed for both, and reopen is forced
// to false whatever the spec says.
std::string terminal_command(const TerminalSpec& spec) {
  const auto& root = spec.root ? *spec.root : spec.name;
  return remote::terminal_runtime::grouped_terminal_command(spec.name, root, spec.place, spec.launch,
                                                            spec.root ? spec.reopen : false);
}

}  // namespace

asio::awaitable<base::Result<void, std::string>> attach(AppHandle app, std::string id) {
  auto spec = co_await app->terminals.spec(id);
  if (!spec) co_return base::Result<void, std::string>();
  auto workstation = remote::ids::WorkstationId::parse(spec->workstation);
  if (!workstation) co_return base::unexpected(std::move(workstation).error().message);
  auto live = co_await connection::dial::ensure_live_connection(app->at.emit, app->at.account, app->at.connections,
                                                                *workstation);
  if (!live) co_return base::unexpected(std::move(live).error().message);

  std::string command = terminal_command(*spec);
  if (live->bridge) {
    // Awaited before the session opens, because the prefix made from its result has to be part of
    // the command text.
    auto forwarded = co_await live->bridge->forward(connection::dial::remote_calls(*live), live->connection);
    if (forwarded)
      command = bridge::socket::bridge_prefix(*forwarded) + command;
    else
      emit_notice(*app, spec->window, id, std::string(kClipboardOff) + forwarded.error().reason + ".");
  }

  // Drawn before the session opens: on_exit captures it and may run before the attach has been
  // stored.
  const Token token = app->terminals.next_token();
  const platform::framework::EventName output_event{kOutputEvent, id};
  const std::string window = spec->window;
  // The handler outlives this coroutine, so it holds its own copies of the event name and window,
  // and its handle keeps the app alive.
  ssh::OnOutput on_output = [app, output_event, window](std::string bytes) {
    app->emit_to(window, output_event, json::Value(base::base64_encode(bytes)));
  };
  // The end runs as a task of its own: it takes the registry's lock, which the pump must never wait for.
  ssh::OnExit on_exit = [app, id, token](std::optional<std::uint32_t> exit) {
    (void)platform::rt::spawn(ended(app, id, token, exit));
  };
  auto sender = co_await ssh::open_terminal(*live, std::move(command), spec->cols, spec->rows, std::move(on_output),
                                            std::move(on_exit));
  if (!sender) co_return base::unexpected(std::move(sender).error());

  // Copied before the original moves into the registry, so the channel can still be closed below
  // if the entry has gone.
  ssh::TermInputSender input = *sender;
  // Named first: g++ 12 mishandles braced temporaries in a co_await's arguments.
  AttachedTerminal attached{std::move(*sender), live->bridge, token};
  auto stored = co_await app->terminals.store_attached(id, std::move(attached));
  // The entry may have changed during the awaits, so the registry's answer, not the spec read at
  // the start, decides what is emitted and to which window.
  switch (stored.kind) {
    case Stored::Kind::attached:
      emit_state(*app, stored.window, id, TerminalState::attached);
      break;
    // No entry holds this channel, so it has to be closed here; no event is sent.
    case Stored::Kind::gone:
      (void)input.send(ssh::TermInput{ssh::TermInput::Close{}});
      break;
    case Stored::Kind::ended:
      // The channel ended before it was stored. The window still hears "attached" first and then
      // the ending, the same order as for a longer session.
      emit_state(*app, stored.window, id, TerminalState::attached);
      if (stored.ending) emit_ending(*app, id, *stored.ending);
      break;
  }
  co_return base::Result<void, std::string>();
}

asio::awaitable<base::Result<void, std::string>> open(AppHandle app, std::string id, TerminalSpec spec) {
  // Adjusted before registration, because attach() takes the size from the registered spec.
  spec.cols = at_least_two(spec.cols);
  spec.rows = at_least_two(spec.rows);
  co_await app->terminals.register_terminal(id, std::move(spec));
  // The id is copied here since remove() or opened() needs it afterwards.
  auto attached = co_await attach(app, id);
  if (!attached) {
    co_await app->terminals.remove(id);
    co_return attached;
  }
  co_await app->terminals.opened(std::move(id));
  co_return base::Result<void, std::string>();
}

// The parameters are taken by value because this runs as a spawned task, after the exit handler
// that started it has returned. An empty answer from the registry emits nothing.
asio::awaitable<void> ended(AppHandle app, std::string id, Token token, std::optional<std::uint32_t> exit) {
  auto ending = co_await app->terminals.ended(id, token, exit);
  if (ending) emit_ending(*app, id, *ending);
}

asio::awaitable<void> on_run_event(AppHandle app, std::string window) {
  co_await app->terminals.close_window(std::move(window));
}

}  // namespace terminals
