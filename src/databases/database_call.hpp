#pragma once
// The one road of every database command: the window check, the input checks, one agent line under "databases"
// with its flag pairs, a relayed call on the background lane (cancellable by its call identifier), and the strict
// reading of the agent's one JSON reply.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/host_reply_scan.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/runner/call_cancel.hpp"
#include "src/runner/commands.hpp"

namespace remote::databases {

using host_reply::HostFailure;
template <class T>
using Outcome = platform::base::Result<T, HostFailure>;

inline constexpr std::string_view kForbidden = "Open databases from the desktop session panel.";
inline constexpr std::string_view kRequestTooLarge = "The request is larger than 1 MiB.";
inline constexpr std::string_view kUnavailable = "Update the workstation to browse its databases.";
inline constexpr std::string_view kUnreadable =
    "The workstation returned database details this app can't read. Update QuarnOS.";

// The main window and panel windows pass; any other window is refused with "forbidden".
std::optional<HostFailure> require_workbench(std::string_view window_label);
// The same rule with another refusal text.
std::optional<HostFailure> workbench_only(std::string_view window_label, std::string_view refusal);

// A flag pair in its place on the line; an absent value leaves the pair out.
struct FlagPair {
  std::string_view name;  // without the leading "--"
  std::optional<std::string> value;
};

// The agent program, "databases", the subcommand, "--database" and the id when there is one, then the pairs whose
// value is given, in their order; the input document travels apart. The agent reads a flag's value as the next
// word, and a word beginning with "-" as an option of its own: such a value (the id or a pair's) is refused with
// "invalid_input" (`option_like`) before any connection is touched.
Outcome<host_call::HostInvocation> invocation(std::string_view subcommand,
                                              const std::optional<ids::DatabaseId>& database,
                                              const std::vector<FlagPair>& pairs, std::optional<std::string> input);
// "--directory" and the directory appended when one is given (an absolute path: it never begins with "-").
Outcome<host_call::HostInvocation> with_directory(Outcome<host_call::HostInvocation> invocation,
                                                  const std::optional<ids::CheckoutDirectory>& directory);
// The refusal of a flag value that begins with "-".
HostFailure option_like(std::string_view value);
// A one-text input: blank (Unicode white space only) gives "Enter a {noun}.", a {"text":...} document over 1 MiB
// "The {noun} is larger than 1 MiB."; the text itself is sent untrimmed.
std::optional<HostFailure> text_input(std::string_view text, std::string_view noun);
// A record's input document over 1 MiB gives "The request is larger than 1 MiB.".
std::optional<HostFailure> record_input(std::string_view document);

// How the reading of an agent's output words its two own failures.
struct ReplyWords {
  std::string_view unavailable_code;
  std::string_view unavailable_message;
  std::string_view unreadable_message;
};
inline constexpr ReplyWords kDatabaseWords{"databases_unavailable", kUnavailable, kUnreadable};

// The agent's output read without its reply type: the failure that decides before the reply's own reading (a
// whole-output failure document, then an exit other than 0, then a text that is not one JSON document), or the
// document. It is parsed once, however large.
Outcome<platform::json::Node> reply_document(const ssh::CallOutput& output, const ReplyWords& words);

// The whole output as T: a failure document beats the exit status; a non-zero or missing exit is unavailable;
// otherwise exactly one document that T reads strictly, or unreadable.
template <class T>
Outcome<T> read_reply(const ssh::CallOutput& output, const ReplyWords& words) {
  // The usual reply, read straight into T: an exit of 0 and one object without the failure key around which only
  // JSON's white space stands (its own trimming). The direct reading refuses invalid UTF-8 anywhere in it, so the
  // reading below decodes it as it always has.
  if (output.exit && *output.exit == 0) {
    if (auto direct = host_reply::scan_reply<T>(output.out)) return std::move(*direct);
  }
  auto doc = reply_document(output, words);
  if (!doc) return platform::base::unexpected(std::move(doc).error());
  auto read = platform::json::read<T>(*doc);
  if (!read) return platform::base::unexpected(HostFailure{"unexpected_reply", std::string(words.unreadable_message)});
  return std::move(*read);
}

// Where a call goes: the application's connections and the registry its call identifier is watched in.
struct Reach {
  commands::Context at;
  std::shared_ptr<call_cancel::CallCancels> cancels;
};

// Watches the call identifier (when given) for as long as the call runs, takes the background lane's handle with
// the guard's signal, and relays the line with its input (or an empty one).
boost::asio::awaitable<Outcome<ssh::CallOutput>> relay(host_call::HostInvocation invocation,
                                                       std::optional<ids::CallId> call, ids::WorkstationId workstation,
                                                       Reach reach);

// One database call from its invocation (or the refusal that kept it from being made) to the reply record T or a
// failure.
template <class T>
boost::asio::awaitable<Outcome<T>> run(Outcome<host_call::HostInvocation> invocation, std::optional<ids::CallId> call,
                                       ids::WorkstationId workstation, Reach reach) {
  if (!invocation) co_return platform::base::unexpected(std::move(invocation).error());
  auto output = co_await relay(std::move(*invocation), std::move(call), std::move(workstation), std::move(reach));
  if (!output) co_return platform::base::unexpected(std::move(output).error());
  co_return read_reply<T>(*output, kDatabaseWords);
}

}  // namespace remote::databases
