#include "src/shell/dispatch.hpp"

#include <cstdio>

#include "platform/rt/runtime.hpp"
#include "src/agent/ids.hpp"
#include "src/shell/common/window_role.hpp"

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

base::Result<std::optional<json::Node>, std::string> raw_arg(const Call& call, std::string_view key, bool optional) {
  const std::string& command = call.request.command;
  const auto* payload = std::get_if<json::Value>(&call.request.payload);
  if (!payload)
    return base::unexpected(invalid_args(key, command,
                                         "command " + command + " expected a value for key " + std::string(key) +
                                             " but the IPC call used a bytes payload"));
  if (payload->is_object()) {
    auto it = payload->find(std::string(key));
    if (it != payload->end() && !(optional && it->is_null())) return std::optional<json::Node>(json::Node::from(*it));
  }
  if (optional) return std::optional<json::Node>();
  return base::unexpected(
      invalid_args(key, command, "command " + command + " missing required key " + std::string(key)));
}

namespace {

// Reads the key as T and drops the value: the check the real handler will make.
template <class T>
base::Result<void, std::string> check(const Call& call, const Key& key) {
  if (key.optional) {
    auto v = optional<T>(call, key.name);
    if (!v) return base::unexpected(std::move(v).error());
  } else {
    auto v = required<T>(call, key.name);
    if (!v) return base::unexpected(std::move(v).error());
  }
  return {};
}

namespace ids = remote::ids;

}  // namespace

base::Result<void, std::string> read_key(const Call& call, const Key& key) {
  switch (key.kind) {
    case Kind::Text:
      return check<std::string>(call, key);
    case Kind::Agent:
      return check<std::string>(call, key);
    case Kind::Bool:
      return check<bool>(call, key);
    case Kind::U32:
      return check<std::uint32_t>(call, key);
    case Kind::U64:
      return check<std::uint64_t>(call, key);
    case Kind::U32AtLeast1: {
      auto node = raw_arg(call, key.name, key.optional);
      if (!node) return base::unexpected(std::move(node).error());
      if (!*node) return {};
      auto v = json::read<std::uint32_t>(**node);
      if (!v) return base::unexpected(invalid_args(key.name, call.request.command, v.error().message));
      if (*v == 0)
        return base::unexpected(
            invalid_args(key.name, call.request.command, json::invalid_value(**node, "a number at least 1").message));
      return {};
    }
    case Kind::Json:
      return check<json::Value>(call, key);
    case Kind::Record:
      return check<json::Value>(call, key);
    case Kind::WorkstationId:
      return check<ids::WorkstationId>(call, key);
    case Kind::DiscussionId:
      return check<ids::DiscussionId>(call, key);
    case Kind::MessageId:
      return check<ids::MessageId>(call, key);
    case Kind::MemoryId:
      return check<ids::MemoryId>(call, key);
    case Kind::CallId:
      return check<ids::CallId>(call, key);
    case Kind::ProjectPath:
      return check<ids::ProjectPath>(call, key);
    case Kind::WorktreeId:
      return check<ids::WorktreeId>(call, key);
    case Kind::CheckoutFilePath:
      return check<ids::CheckoutFilePath>(call, key);
    case Kind::CheckoutDirectory:
      return check<ids::CheckoutDirectory>(call, key);
    case Kind::TmuxName:
      return check<ids::TmuxName>(call, key);
    case Kind::DatabaseId:
      return check<ids::DatabaseId>(call, key);
    case Kind::DatabaseObjectName:
      return check<ids::DatabaseObjectName>(call, key);
    case Kind::ProcessId:
      return check<ids::ProcessId>(call, key);
    case Kind::DiscussionTitle:
      return check<ids::DiscussionTitle>(call, key);
    case Kind::NoticeText:
      return check<ids::NoticeText>(call, key);
  }
  return {};
}

std::optional<json::Value> window_rule_failure(const Command& command, std::string_view label) {
  using window_role::WindowRole;
  WindowRole role = WindowRole::from_label(label);
  std::string_view name = command.name;
  if (command.rule == Rule::Main && role != WindowRole::Main) {
    if (name == "set_organization") return json::Value("Switch the organization in the main window.");
    return json::Value("Sign-in is available in the main window.");
  }
  if ((command.rule == Rule::Desktop || command.rule == Rule::DesktopOwner) && role == WindowRole::Other) {
    auto forbidden = [](const char* message) {
      return json::Value{{"code", "forbidden"}, {"message", message}, {"session_absent", false}};
    };
    if (name.starts_with("database_")) return forbidden("Open databases from the desktop session panel.");
    if (name.starts_with("session_process")) return forbidden("Open processes from the desktop session panel.");
    return json::Value("Terminals are available in the main window and panel windows.");
  }
  return std::nullopt;
}

namespace {

void send(const Call& call, const Answer& answer) {
  if (answer)
    call.request.responder.resolve(*answer);
  else
    call.request.responder.reject(answer.error());
}

// The arm of a command whose subsystem has not landed: its keys and window rule as the table gives them.
Answer not_available(const Command& command, Call& call) {
  if (command.raw_body) {
    if (!std::holds_alternative<std::string>(call.request.payload))
      return base::unexpected(json::Value("Send the file's bytes as the request body."));
  } else {
    for (const Key& key : command.keys)
      if (auto r = read_key(call, key); !r) return base::unexpected(json::Value(std::move(r).error()));
  }
  if (auto refused = window_rule_failure(command, call.request.window_label)) return base::unexpected(*refused);
  return base::unexpected(json::Value(std::string(kNotAvailable)));
}

boost::asio::awaitable<void> run_task(const Command* command, Call call) {
  if (command->task) {
    Answer answer = co_await command->task(call);
    send(call, answer);
  } else {
    send(call, not_available(*command, call));
  }
}

}  // namespace

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

bool dispatch(const fw::App& app, fw::Request& request, const std::shared_ptr<Managed>& managed) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  Call call{app, std::move(request), managed};
  if (command->thread == Thread::Main) {
    Answer answer = command->main ? command->main(call) : not_available(*command, call);
    send(call, answer);
  } else {
    platform::rt::spawn(run_task(command, std::move(call)));
  }
  return true;
}

}  // namespace lib
