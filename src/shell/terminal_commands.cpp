/*
 * Turns the terminal commands into calls on the terminals' registry and shapes what comes back as
 * null, a list or a failure. Opening builds a handle that joins the agent context, the registry,
 * an event emitter and the application state; the reconnect hooks attach through a handle of the
 * same type. Later commands name a terminal by its id and send the calling window's label along,
 * so that ownership can be checked.
 */
#include "src/shell/terminal_commands.hpp"

#include "src/agent/host_vocabulary.hpp"
#include "src/shell/agent_commands.hpp"
#include "src/terminals/terminal_commands.hpp"
#include "src/terminals/terminal_kill.hpp"

namespace lib {

boost::asio::awaitable<Answer> terminal_kill(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::TmuxName name, std::optional<bool> group) {
  // A missing `group` counts as false, so the wider stop has to be asked for explicitly.
  auto stopped = co_await remote::terminal_kill::terminal_kill(
      agent_context(call.app, call.state()), std::move(workstation), std::move(name), group.value_or(false));
  if (!stopped) co_return base::unexpected(json::Value(std::move(stopped).error()));
  co_return json::Value();
}

terminals::AppHandle terminal_app(const fw::App& app, std::shared_ptr<AppState> state) {
  // The emitter outlives the call that created it, so it keeps its own copy of the app. A failed
  // emit is dropped and doesn't reach the terminal's task as an error.
  terminals::EmitTo emit_to = [app](std::string_view label, const fw::EventName& event, const json::Value& payload) {
    (void)app.emit_to(label, event, payload);
  };
  // Taken before `state` is moved into the handle. The reference stays good afterwards because the
  // move passes on ownership without touching the object.
  AppState& s = *state;
  return std::make_shared<const terminals::App>(
      terminals::App{agent_context(app, s), s.terminals, std::move(emit_to), std::move(state)});
}

// Each hook keeps a copy of the handle, and through it the application state, for as long as the
// hook exists. The closures must outlive their running coroutines, which read the handle from
// them.
void fill_terminal_hooks(connection::supervisor::Hooks& hooks, terminals::AppHandle terminals) {
  hooks.terminals.on = [terminals](std::string workstation) -> boost::asio::awaitable<std::vector<std::string>> {
    co_return co_await terminals->terminals.lost_on(std::move(workstation));
  };
  hooks.terminals.attach = [terminals](std::string id) -> boost::asio::awaitable<base::Result<void, std::string>> {
    co_return co_await terminals::attach(terminals, std::move(id));
  };
}

boost::asio::awaitable<Answer> terminal_open(Call call, std::string workstation, std::string id,
                                             remote::ids::TmuxName name, std::optional<remote::ids::TmuxName> root,
                                             std::uint32_t cols, std::uint32_t rows,
                                             std::optional<remote::terminal_place::TerminalPlace> place,
                                             std::optional<remote::terminal_launch::TerminalLaunch> launch,
                                             std::optional<bool> reopen) {
  // Takes the shared pointer and not the plain reference from call.state(), because the terminal's
  // task can run on after this command has answered.
  auto app = terminal_app(call.app, call.managed->app_state);
  // The owning window comes from the request and not from an argument, so a window opens terminals
  // only in its own name. The fields are filled by position: cols and rows have the same type, so
  // swapping them would still compile.
  terminals::TerminalSpec spec{call.request.window_label,
                               std::move(workstation),
                               std::move(name),
                               std::move(root),
                               std::move(place),
                               std::move(launch),
                               cols,
                               rows,
                               reopen.value_or(false)};
  auto opened = co_await terminals::open(std::move(app), std::move(id), std::move(spec));
  if (!opened) co_return base::unexpected(json::Value(std::move(opened).error()));
  co_return json::Value();
}

namespace {

// Shared ending of the four commands below. The outcome is only borrowed, so its error text is
// copied into the answer.
Answer done(const terminals::commands::Done& outcome) {
  if (!outcome) return base::unexpected(json::Value(outcome.error()));
  return json::Value();
}

}  // namespace

boost::asio::awaitable<Answer> terminal_write(Call call, std::string id, std::string data) {
  // The label goes along with the id because an id alone doesn't show which window is asking;
  // resize, flow and close do the same.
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
  // Created as an array up front, so a workstation without agents answers with an empty list and
  // not null.
  json::Value words = json::Value::array();
  for (auto agent : *found) words.push_back(std::string(remote::host_vocabulary::word(agent)));
  co_return words;
}

}  // namespace lib
