#pragma once
// The command dispatcher: the one door through which the embedded interface reaches the core. Each command of the
// table is matched by its exact name, its keyed arguments are read in table order, and it runs either at once on
// the main thread or as a new task on the shared runtime; exactly one answer goes back.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "src/shell/app_state.hpp"

namespace lib {

namespace fw = platform::framework;
namespace json = platform::json;
namespace base = platform::base;

// A command's answer: its result, or its failure value in one of the four shapes (text or object), unchanged.
using Answer = base::Result<json::Value, json::Value>;

// One request with what handlers may take besides their keys.
struct Call {
  fw::App app;
  fw::Request request;
  std::shared_ptr<Managed> managed;
  AppState& state() const { return *managed->app_state; }
};

enum class Thread { Main, Task };
enum class Rule { Any, Main, Desktop, DesktopOwner };

// The value types of the table's keys.
enum class Kind {
  Text,
  Bool,
  U32,
  U64,
  U32AtLeast1,
  Json,
  Record,
  WorkstationId,
  DiscussionId,
  MessageId,
  MemoryId,
  CallId,
  ProjectPath,
  WorktreeId,
  CheckoutFilePath,
  CheckoutDirectory,
  TmuxName,
  DatabaseId,
  DatabaseObjectName,
  ProcessId,
  DiscussionTitle,
  NoticeText,
  Agent,
};

struct Key {
  std::string_view name;
  Kind kind;
  bool optional = false;
};

using MainHandler = Answer (*)(Call&);
using TaskHandler = boost::asio::awaitable<Answer> (*)(Call);

struct Command {
  std::string_view name;
  int owner;  // the subsystem whose handler does the work
  std::span<const Key> keys;
  Thread thread;
  Rule rule;
  bool raw_body = false;
  // The handler once its subsystem has landed; with neither, the command reads its keys, checks its window rule
  // and answers kNotAvailable.
  MainHandler main = nullptr;
  TaskHandler task = nullptr;
};

inline constexpr std::string_view kNotAvailable = "This isn't available in this version of QuarnOS yet.";

// All 115 commands, in the order the dispatcher registers them.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The invoke handler of the application: false for an unknown name (the bridge answers "Command {} not found").
bool dispatch(const fw::App& app, fw::Request& request, const std::shared_ptr<Managed>& managed);

// ---- argument reading (the texts of every argument failure) --------------------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The member `key` of a JSON-object payload, or a failure text: nothing when absent (or null when `optional`).
base::Result<std::optional<json::Node>, std::string> raw_arg(const Call& call, std::string_view key, bool optional);

template <class T>
base::Result<T, std::string> required(const Call& call, std::string_view key) {
  auto node = raw_arg(call, key, false);
  if (!node) return base::unexpected(std::move(node).error());
  auto v = json::read<T>(**node);
  if (!v) return base::unexpected(invalid_args(key, call.request.command, v.error().message));
  return std::move(*v);
}

template <class T>
base::Result<std::optional<T>, std::string> optional(const Call& call, std::string_view key) {
  auto node = raw_arg(call, key, true);
  if (!node) return base::unexpected(std::move(node).error());
  if (!*node) return std::optional<T>();
  auto v = json::read<T>(**node);
  if (!v) return base::unexpected(invalid_args(key, call.request.command, v.error().message));
  return std::optional<T>(std::move(*v));
}

// Reads one key of the table by its kind (the generic arm of commands whose handler has not landed).
base::Result<void, std::string> read_key(const Call& call, const Key& key);
// The failure value of a window rule for `command` called from `label`; nothing when allowed.
std::optional<json::Value> window_rule_failure(const Command& command, std::string_view label);

}  // namespace lib
