#pragma once
// The command dispatcher: the one door through which the embedded interface reaches the core. Each command of the
// table is matched by its exact name, its keyed arguments are read in table order, and it runs either at once on
// the main thread or as a new task on the shared runtime; exactly one answer goes back.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/json/write.hpp"
#include "src/agent/ids.hpp"
#include "src/shell/app_state.hpp"

namespace lib {

namespace fw = platform::framework;
namespace json = platform::json;
namespace base = platform::base;

// A command's answer: its result, or its failure value in one of the four shapes (text or object), unchanged.
using Answer = base::Result<json::Value, json::Value>;
// What a written task's arm answers: a result may also come already written as its JSON text (a list of thousands of
// records is written straight from them, in the byte key order a Value's text has), which goes to the page as it is.
using Reply = std::variant<json::Value, json::Written>;
using Outcome = base::Result<Reply, json::Value>;

// One request with what handlers may take besides their keys.
struct Call {
  fw::App app;
  fw::Request request;
  std::shared_ptr<Managed> managed;
  AppState& state() const { return *managed->app_state; }
};

enum class Thread { Main, Task };
enum class Rule { Any, Main, Desktop, DesktopOwner };

// ---- how a value crosses the bridge -------------------------------------------------------------------------------

// The interface's spelling of a value type, as a zod schema (the generated TypeScript module of the commands is
// made of these). Every type a row names needs one; a missing one fails the build of the table.
template <class T>
struct Wire;
template <>
struct Wire<std::string> {
  static constexpr std::string_view zod = "z.string()";
};
template <>
struct Wire<bool> {
  static constexpr std::string_view zod = "z.boolean()";
};
template <>
struct Wire<std::uint32_t> {
  static constexpr std::string_view zod = "z.number().int().nonnegative()";
};
template <>
struct Wire<std::uint64_t> {
  static constexpr std::string_view zod = "z.number().int().nonnegative()";
};
template <>
struct Wire<json::Value> {
  static constexpr std::string_view zod = "z.unknown()";
};
template <class Rule>
struct Wire<remote::ids::Checked<Rule>> {
  static constexpr std::string_view zod = "z.string()";
};

// A count that starts at 1 (a pull request's number).
struct AtLeastOne {
  std::uint32_t value = 1;
  friend json::Read<AtLeastOne> read_json(const json::Node& n, json::As<AtLeastOne>);
};
template <>
struct Wire<AtLeastOne> {
  static constexpr std::string_view zod = "z.number().int().min(1)";
};

// The answer null.
struct Null {};
template <>
struct Wire<Null> {
  static constexpr std::string_view zod = "z.null()";
};

// ---- the rows -------------------------------------------------------------------------------------------------------

template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {
template <class T>
struct Optional : std::false_type {
  using inner = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using inner = T;
};
}  // namespace detail

// One key as the table declares it: its name, whether it may be absent or null, how a row without a handler checks
// it, and its spelling for the interface.
struct Key {
  std::string_view name;
  bool optional = false;
  base::Result<void, std::string> (*check)(const Call&, std::string_view key) = nullptr;
  std::string_view wire;
};

// The value of key `key` as T; std::optional<T> for a key that may be absent or null.
template <class T>
base::Result<T, std::string> read_arg(const Call& call, std::string_view key);

// Reads the key as T and drops the value: the check of a row without a handler.
template <class T>
base::Result<void, std::string> check_arg(const Call& call, std::string_view key) {
  auto v = read_arg<T>(call, key);
  if (!v) return base::unexpected(std::move(v).error());
  return {};
}

// A key of a row: `arg<"workstationId", ids::WorkstationId>`, `arg<"body", std::optional<json::Value>>`. The
// handler receives the value as that type, in the row's order.
template <Name K, class T>
struct Arg {
  using type = T;
  using wire = typename detail::Optional<T>::inner;
  static constexpr Key key{K.view(), detail::Optional<T>::value, &check_arg<T>, Wire<wire>::zod};
};
template <Name K, class T>
inline constexpr Arg<K, T> arg{};

// The answer of a row for the interface: `returns<Null>`, `returns<std::uint64_t>`, ...; a row without one answers
// something the interface reads as unknown.
template <class T>
struct Returns {
  static constexpr std::string_view wire = Wire<T>::zod;
};
template <class T>
inline constexpr Returns<T> returns{};

// A command whose bytes are the request body (no keys).
struct RawBody {};
inline constexpr RawBody raw_body{};

// A row without a handler: its subsystem has not landed.
struct NoHandler {};
inline constexpr NoHandler none{};

// The window a command may be called from, and the refusal everywhere else: a text, or (`forbidden`) the object
// {code: "forbidden", message, session_absent: false}.
struct Window {
  Rule rule = Rule::Any;
  std::string_view refusal;
  bool forbidden = false;
};

struct Command;
using MainArm = Answer (*)(const Command&, Call&);
using TaskArm = boost::asio::awaitable<Answer> (*)(const Command&, Call);
using WrittenArm = boost::asio::awaitable<Outcome> (*)(const Command&, Call);

struct Command {
  std::string_view name;
  int owner;  // the subsystem whose handler does the work
  std::span<const Key> keys;
  Thread thread;
  Rule rule;
  std::string_view refusal;  // the answer to a window the rule refuses
  bool forbidden = false;    // ... as {code: "forbidden", message: refusal, session_absent: false}
  bool raw_body = false;
  std::string_view result = Wire<json::Value>::zod;  // the answer's spelling for the interface
  // The handler's arm, which reads the keys, checks the window and calls the handler with the values; with neither,
  // the command reads its keys, checks its window rule and answers kNotAvailable.
  MainArm main = nullptr;
  TaskArm task = nullptr;
  WrittenArm written = nullptr;  // a task whose result may come as its written text
};

inline constexpr std::string_view kNotAvailable = "This isn't available in this version of QuarnOS yet.";

// All 115 commands, in the order the dispatcher registers them.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The invoke handler of the application: false for an unknown name (the bridge answers "Command {} not found").
bool dispatch(const fw::App& app, fw::Request& request, const std::shared_ptr<Managed>& managed);
// The row of `call.request.command` run as the dispatcher runs it (keys, window, handler), for callers that want
// the answer itself; an unknown name answers as the bridge would. A written result is read back into its value.
boost::asio::awaitable<Answer> run_command(Call call);
// The same with the result as the JSON text the page receives.
boost::asio::awaitable<base::Result<std::string, json::Value>> run_command_text(Call call);

// ---- argument reading (the texts of every argument failure) --------------------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The member `key` of a JSON-object payload, or a failure text: nothing when absent (or null when `optional`).
base::Result<std::optional<json::Node>, std::string> raw_arg(const Call& call, std::string_view key, bool optional);

template <class T>
base::Result<T, std::string> read_arg(const Call& call, std::string_view key) {
  using Inner = typename detail::Optional<T>::inner;
  constexpr bool optional = detail::Optional<T>::value;
  auto node = raw_arg(call, key, optional);
  if (!node) return base::unexpected(std::move(node).error());
  if constexpr (optional) {
    if (!*node) return T();
  }
  auto v = json::read<Inner>(**node);
  if (!v) return base::unexpected(invalid_args(key, call.request.command, v.error().message));
  return T(std::move(*v));
}

// The key types of the table, read once in dispatch.cpp rather than in every file that builds rows.
#define QUARN_KEY_TYPES(X)                                                                                  \
  X(std::string)                                                                                            \
  X(bool)                                                                                                   \
  X(std::uint32_t)                                                                                          \
  X(std::uint64_t) X(json::Value) X(AtLeastOne) X(remote::ids::WorkstationId) X(remote::ids::DiscussionId)  \
      X(remote::ids::MessageId) X(remote::ids::MemoryId) X(remote::ids::CallId) X(remote::ids::ProjectPath) \
          X(remote::ids::WorktreeId) X(remote::ids::CheckoutFilePath) X(remote::ids::CheckoutDirectory)     \
              X(remote::ids::TmuxName) X(remote::ids::DatabaseId) X(remote::ids::DatabaseObjectName)        \
                  X(remote::ids::ProcessId) X(remote::ids::DiscussionTitle) X(remote::ids::NoticeText)
#define QUARN_EXTERN_KEY(T)                                                                                 \
  extern template base::Result<T, std::string> read_arg<T>(const Call&, std::string_view);                  \
  extern template base::Result<std::optional<T>, std::string> read_arg<std::optional<T>>(const Call&,       \
                                                                                         std::string_view); \
  extern template base::Result<void, std::string> check_arg<T>(const Call&, std::string_view);              \
  extern template base::Result<void, std::string> check_arg<std::optional<T>>(const Call&, std::string_view);
QUARN_KEY_TYPES(QUARN_EXTERN_KEY)
#undef QUARN_EXTERN_KEY

// The failure value of a command's window rule called from `label`; nothing when allowed.
std::optional<json::Value> window_rule_failure(const Command& command, std::string_view label);

namespace detail {

// Reads the keys of `A...` in order; the first failure decides.
template <class... A>
base::Result<std::tuple<typename A::type...>, std::string> read_args(const Call& call) {
  if constexpr (sizeof...(A) == 0) {
    return std::tuple<>();
  } else {
    std::tuple<std::optional<typename A::type>...> slots;
    std::string failure;
    bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&](auto& slot, const Key& key) {
        using V = typename std::remove_reference_t<decltype(slot)>::value_type;
        auto v = read_arg<V>(call, key.name);
        if (!v) {
          failure = std::move(v).error();
          return false;
        }
        slot.emplace(std::move(*v));
        return true;
      };
      return (one(std::get<I>(slots), A::key) && ...);
    }
    (std::index_sequence_for<A...>{});
    if (!read) return base::unexpected(std::move(failure));
    return std::apply([](auto&... s) { return std::tuple<typename A::type...>(std::move(*s)...); }, slots);
  }
}

template <auto H, class... A>
Answer main_arm(const Command& command, Call& call) {
  auto args = read_args<A...>(call);
  if (!args) return base::unexpected(json::Value(std::move(args).error()));
  if (auto refused = window_rule_failure(command, call.request.window_label)) return base::unexpected(*refused);
  return std::apply([&](auto&... v) { return H(call, std::move(v)...); }, *args);
}

// An answer already known, as a task's answer (one coroutine for every row, so rows build no coroutine of their own).
boost::asio::awaitable<Answer> answered(Answer answer);
boost::asio::awaitable<Outcome> answered_written(Outcome answer);

template <class R>
R refused_with(json::Value failure) {
  if constexpr (std::is_same_v<R, boost::asio::awaitable<Answer>>)
    return answered(base::unexpected(std::move(failure)));
  else
    return answered_written(base::unexpected(std::move(failure)));
}

template <auto H, class... A>
std::invoke_result_t<decltype(H), Call, typename A::type...> task_arm(const Command& command, Call call) {
  using R = std::invoke_result_t<decltype(H), Call, typename A::type...>;
  auto args = read_args<A...>(call);
  if (!args) return refused_with<R>(json::Value(std::move(args).error()));
  if (auto refused = window_rule_failure(command, call.request.window_label))
    return refused_with<R>(std::move(*refused));
  return std::apply([&](auto&... v) { return H(std::move(call), std::move(v)...); }, *args);
}

template <class... A>
inline constexpr std::array<Key, sizeof...(A)> keys_of{A::key...};

template <class T>
struct IsArg : std::false_type {};
template <Name K, class T>
struct IsArg<Arg<K, T>> : std::true_type {};
template <class T>
struct IsReturns : std::false_type {};
template <class T>
struct IsReturns<Returns<T>> : std::true_type {};

// The keys among a row's trailing parts, in order.
template <class... A>
struct List {};
template <class L, class... P>
struct ArgsOf {
  using type = L;
};
template <class... A, class P, class... R>
struct ArgsOf<List<A...>, P, R...> {
  using type =
      typename std::conditional_t<IsArg<P>::value, ArgsOf<List<A..., P>, R...>, ArgsOf<List<A...>, R...>>::type;
};

// Not constexpr: a row whose thread disagrees with its handler stops the table's constant evaluation here.
void handler_runs_on_the_other_thread();

}  // namespace detail

// One row of the table: `row<handler>("name", owner, thread, window, arg<"key", Type>..., returns<R>)`; `row<none>`
// for a command whose handler has not landed, and `raw_body` in place of keys for a bytes body. The handler takes
// the call and then each key's value, in the row's order; one returning Answer runs on the main thread, one
// returning awaitable<Answer> (or awaitable<Outcome>, to answer written text) as a task.
template <auto H, class... P>
constexpr Command row(std::string_view name, int owner, Thread thread, Window window, P...) {
  Command c{name, owner, {}, thread, window.rule, window.refusal, window.forbidden};
  c.raw_body = (std::is_same_v<P, RawBody> || ...);
  (
      [&] {
        if constexpr (detail::IsReturns<P>::value) c.result = P::wire;
      }(),
      ...);
  [&]<class... A>(detail::List<A...>) {
    c.keys = detail::keys_of<A...>;
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(H)>, NoHandler>) {
      using R = std::invoke_result_t<decltype(H), Call&, typename A::type...>;
      // From the handler's type, not by comparing the arm's address: UndefinedBehaviorSanitizer makes a function
      // address no constant.
      constexpr bool on_main = std::is_same_v<R, Answer>;
      if constexpr (on_main)
        c.main = &detail::main_arm<H, A...>;
      else if constexpr (std::is_same_v<R, boost::asio::awaitable<Outcome>>)
        c.written = &detail::task_arm<H, A...>;
      else
        c.task = &detail::task_arm<H, A...>;
      if (on_main != (thread == Thread::Main)) detail::handler_runs_on_the_other_thread();
    }
  }(typename detail::ArgsOf<detail::List<>, P...>::type{});
  return c;
}

}  // namespace lib
