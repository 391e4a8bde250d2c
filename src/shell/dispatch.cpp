/*
 * Finds a request's command in the table, runs its arm and passes the answer to the request's
 * responder. Main-thread rows run inside dispatch() itself, while task rows are spawned on the
 * runtime and answer later through the responder their call carries. run_command() and
 * run_command_text() run the same rows through run_outcome() but give the answer back to the
 * caller. A row without a handler still has its keys and window checked, in the order the handler
 * arms use, before it answers kNotAvailable.
 */
#include "src/shell/dispatch.hpp"

#include <cstdio>

#include "platform/base/fatal.hpp"
#include "platform/rt/runtime.hpp"
#include "src/settings/window_role.hpp"

namespace lib {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// A bytes payload fails even for an optional key, because that test comes first. A JSON payload
// that isn't an object, null included, counts as having no keys: an optional key then reads as
// empty and a required one as missing.
base::Result<std::optional<json::Node>, std::string> raw_arg(const Call& call, std::string_view key, bool optional) {
  const std::string& command = call.request.command;
  const auto* payload = std::get_if<json::Value>(&call.request.payload);
  if (!payload)
    return base::unexpected(invalid_args(key, command,
                                         "command " + command + " expected a value for key " + std::string(key) +
                                             " but the IPC call used a bytes payload"));
  if (payload->is_object()) {
    auto it = payload->find(std::string(key));
    // Null means absent for an optional key only. For a required key the null node is returned,
    // and the reader of the key's type decides on it.
    if (it != payload->end() && !(optional && it->is_null())) return std::optional<json::Node>(json::Node::from(*it));
  }
  if (optional) return std::optional<json::Node>();
  return base::unexpected(
      invalid_args(key, command, "command " + command + " missing required key " + std::string(key)));
}

// Whatever isn't a uint32 fails with that reader's own message. A readable 0 is refused here, so a
// key declared AtLeastOne needs no further check in its handler.
json::Read<AtLeastOne> read_json(const json::Node& n, json::As<AtLeastOne>) {
  auto v = json::read<std::uint32_t>(n);
  if (!v) return base::unexpected(std::move(v).error());
  if (*v == 0) return base::unexpected(json::invalid_value(n, "a number at least 1"));
  return AtLeastOne{*v};
}

// Defines the instances that the header declares as extern templates. Both sides expand
// QUARN_KEY_TYPES, so a type added to that list gets its declaration and its definition together.
#define QUARN_KEY(T)                                                                                              \
  template base::Result<T, std::string> read_arg<T>(const Call&, std::string_view);                               \
  template base::Result<std::optional<T>, std::string> read_arg<std::optional<T>>(const Call&, std::string_view); \
  template base::Result<void, std::string> check_arg<T>(const Call&, std::string_view);                           \
  template base::Result<void, std::string> check_arg<std::optional<T>>(const Call&, std::string_view);
QUARN_KEY_TYPES(QUARN_KEY)
#undef QUARN_KEY

namespace detail {
// The answer is taken by value so that it lives in the coroutine frame: the body starts when
// awaited, and by then the arm that made the answer has returned.
boost::asio::awaitable<Answer> answered(Answer answer) { co_return answer; }
boost::asio::awaitable<Outcome> answered_written(Outcome answer) { co_return answer; }
}  // namespace detail

// Compares the caller's role with the row's rule. Desktop and DesktopOwner refuse the same windows
// here, those whose role is Other, while Main refuses every role but Main.
std::optional<json::Value> window_rule_failure(const Command& command, std::string_view label) {
  using window_role::WindowRole;
  WindowRole role = WindowRole::from_label(label);
  bool refused = false;
  switch (command.rule) {
    case Rule::Any:
      break;
    case Rule::Main:
      refused = role != WindowRole::Main;
      break;
    case Rule::Desktop:
    case Rule::DesktopOwner:
      refused = role == WindowRole::Other;
      break;
  }
  if (!refused) return std::nullopt;
  if (command.forbidden)
    return json::Value{{"code", "forbidden"}, {"message", command.refusal}, {"session_absent", false}};
  return json::Value(command.refusal);
}

namespace {

// The answer is handed over, not copied: a list can be megabytes.
void send(const Call& call, Answer&& answer) {
  if (answer)
    call.request.responder.resolve(std::move(*answer));
  else
    call.request.responder.reject(std::move(answer).error());
}

// Written text goes out as it is, without being parsed into a Value first. The failure test must
// come first, since the variant exists only in a successful answer.
void send(const Call& call, Outcome&& answer) {
  if (!answer)
    call.request.responder.reject(std::move(answer).error());
  else if (auto* written = std::get_if<json::Written>(&*answer))
    call.request.responder.resolve_written(std::move(written->text));
  else
    call.request.responder.resolve(std::get<json::Value>(std::move(*answer)));
}

// The arm of a command whose subsystem has not landed: its keys and window rule as the table gives them.
Answer not_available(const Command& command, Call& call) {
  // A raw-body row has no keys to check, so the payload's kind is tested instead. As with keys,
  // this comes before the window rule.
  if (command.raw_body) {
    if (!std::holds_alternative<std::string>(call.request.payload))
      return base::unexpected(json::Value("Send the file's bytes as the request body."));
  } else {
    // Stops at the first bad key in table order, as read_args() does for rows with a handler.
    for (const Key& key : command.keys)
      if (auto r = key.check(call, key.name); !r) return base::unexpected(json::Value(std::move(r).error()));
  }
  if (auto refused = window_rule_failure(command, call.request.window_label)) return base::unexpected(*refused);
  return base::unexpected(json::Value(std::string(kNotAvailable)));
}

Answer run_main(const Command& command, Call& call) {
  return command.main ? command.main(command, call) : not_available(command, call);
}

// The call is a by-value parameter because the coroutine outlives dispatch(). The row is held by
// pointer, so it must stay alive until the task ends.
boost::asio::awaitable<void> run_task(const Command* command, Call call) {
  // The arm takes its own copy of the call: the responder is shared, so either copy answers.
  if (command->written) {
    Outcome answer = co_await command->written(*command, call);
    send(call, std::move(answer));
  } else if (command->task) {
    Answer answer = co_await command->task(*command, call);
    send(call, std::move(answer));
  } else {
    send(call, not_available(*command, call));
  }
}

}  // namespace

// The comparison is exact, with no trimming or case folding. The result points into the table, and
// nullptr means an unknown name.
const Command* find_command(std::string_view name) {
  for (const Command& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

// The request is moved from only once its command is found, so after a false return the caller
// still has it whole and can answer it.
bool dispatch(const fw::App& app, fw::Request& request, const std::shared_ptr<Managed>& managed) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  Call call{app, std::move(request), managed};
  if (command->thread == Thread::Main) {
    send(call, run_main(*command, call));
  } else {
    platform::rt::spawn(run_task(command, std::move(call)));
  }
  return true;
}

namespace {
// The row is looked up before the call is moved into an arm, and the call isn't read after that. A
// main-thread row runs inline, with no switch to another thread.
boost::asio::awaitable<Outcome> run_outcome(Call call) {
  const Command* command = find_command(call.request.command);
  if (!command) co_return base::unexpected(json::Value("Command " + call.request.command + " not found"));
  if (command->written) co_return co_await command->written(*command, std::move(call));
  Answer a;
  if (command->task)
    a = co_await command->task(*command, std::move(call));
  else
    a = command->thread == Thread::Main ? run_main(*command, call) : not_available(*command, call);
  if (!a) co_return base::unexpected(std::move(a).error());
  co_return Reply(std::move(*a));
}
}  // namespace

boost::asio::awaitable<Answer> run_command(Call call) {
  Outcome o = co_await run_outcome(std::move(call));
  if (!o) co_return base::unexpected(std::move(o).error());
  if (auto* value = std::get_if<json::Value>(&*o)) co_return std::move(*value);
  // Callers of run_command() expect a Value, so written text is parsed back. Text that doesn't
  // parse is a mistake in the handler rather than in the request, hence the fatal stop.
  auto read = json::parse_value(std::get<json::Written>(*o).text);
  if (!read) base::fatal("run_command: a written answer is not JSON: " + read.error().message);
  co_return std::move(*read);
}

// The counterpart of run_command() for text: a written result passes through unparsed and a Value
// is dumped. Failures stay Values in both.
boost::asio::awaitable<base::Result<std::string, json::Value>> run_command_text(Call call) {
  Outcome o = co_await run_outcome(std::move(call));
  if (!o) co_return base::unexpected(std::move(o).error());
  if (auto* written = std::get_if<json::Written>(&*o)) co_return std::move(written->text);
  co_return json::dump(std::get<json::Value>(*o));
}

}  // namespace lib
