/*
 * Carries a database command from its checks to the agent's parsed reply. The window and input
 * checks return a failure or nothing; invocation and with_directory build the line, or hand on the
 * refusal that stopped it. relay then sends the line and reports only connection failures, leaving
 * the exit status and the text to reply_document. That split matters, because a failure document
 * printed by the agent has to win over its exit status.
 */
#include "src/databases/database_call.hpp"

#include "platform/base/quoting.hpp"
#include "platform/base/text.hpp"
#include "src/settings/window_role.hpp"

namespace remote::databases {

namespace base = platform::base;

// Refuses exactly one role, Other, so a role added to WindowRole later passes unless it is
// excluded here.
std::optional<HostFailure> workbench_only(std::string_view window_label, std::string_view refusal) {
  if (window_role::WindowRole::from_label(window_label) != window_role::WindowRole::Other) return std::nullopt;
  return HostFailure{"forbidden", std::string(refusal), false};
}

std::optional<HostFailure> require_workbench(std::string_view window_label) {
  return workbench_only(window_label, kForbidden);
}

// Quotes the value in the message, so the user can see which of several was refused.
HostFailure option_like(std::string_view value) {
  return HostFailure::invalid(base::quoted(value) +
                              " can't be used here: the workstation's agent would read a value beginning with \"-\" "
                              "as an option.");
}

Outcome<host_call::HostInvocation> invocation(std::string_view subcommand,
                                              const std::optional<ids::DatabaseId>& database,
                                              const std::vector<FlagPair>& pairs, std::optional<std::string> input) {
  host_call::HostInvocation out;
  out.args = {std::string(host_call::kAgentProgram), "databases", std::string(subcommand)};
  // Checks a value before its words join the line and hands back the refusal, so the first bad
  // value ends the building. "-x" is refused, while "a-x" and an empty value pass.
  auto add = [&](std::string_view name, std::string_view value) -> std::optional<HostFailure> {
    if (value.starts_with('-')) return option_like(value);
    for (auto& word : host_call::flag(name, value)) out.args.push_back(std::move(word));
    return std::nullopt;
  };
  if (database) {
    if (auto refused = add("database", database->text())) return base::unexpected(std::move(*refused));
  }
  for (const auto& pair : pairs) {
    if (!pair.value) continue;
    if (auto refused = add(pair.name, *pair.value)) return base::unexpected(std::move(*refused));
  }
  // The size is not checked here; callers do that first with text_input or record_input.
  out.stdin_text = std::move(input);
  return out;
}

Outcome<host_call::HostInvocation> with_directory(Outcome<host_call::HostInvocation> invocation,
                                                  const std::optional<ids::CheckoutDirectory>& directory) {
  // A refusal passes through unchanged, which lets callers wrap invocation without testing its
  // result.
  if (invocation && directory) {
    invocation->args.emplace_back("--directory");
    invocation->args.emplace_back(directory->text());
  }
  return invocation;
}

std::optional<HostFailure> text_input(std::string_view text, std::string_view noun) {
  if (base::trim(text).empty()) return HostFailure::invalid("Enter a " + std::string(noun) + ".");
  // Measured on the document to be sent, not on the bare text, since the JSON around and inside it
  // adds bytes.
  if (!host_call::rules::fits_stdin(text))
    return HostFailure::invalid("The " + std::string(noun) + " is larger than 1 MiB.");
  return std::nullopt;
}

std::optional<HostFailure> record_input(std::string_view document) {
  // Counts bytes; a document of exactly the limit passes.
  if (document.size() > host_call::kStdinLimit) return HostFailure::invalid(std::string(kRequestTooLarge));
  return std::nullopt;
}

Outcome<platform::json::Node> reply_document(const ssh::CallOutput& output, const ReplyWords& words) {
  namespace json = platform::json;
  // Invalid UTF-8 is replaced, not refused, so a failure document with a stray byte can still be
  // read.
  const std::string text = base::utf8_lossy(output.out);
  const std::string_view trimmed = base::trim(text);
  auto doc = json::parse_document(trimmed);
  if (doc) {
    // Tried before the exit status, so the agent's own explanation isn't lost behind the general
    // "unavailable" message.
    if (auto line = json::read<host_reply::ErrorLine>(*doc)) return base::unexpected(std::move(line->error));
  }
  // A missing exit status counts as failure. Usage text with exit 2 therefore reads as
  // unavailable, not as an unreadable reply.
  if (!output.exit || *output.exit != 0)
    return base::unexpected(
        HostFailure{std::string(words.unavailable_code), std::string(words.unavailable_message), false});
  // The reply may have only JSON's own white space around it; trimming also took other Unicode white space.
  auto json_space = [](std::string_view part) { return part.find_first_not_of(" \t\n\r") == std::string_view::npos; };
  // The trimmed view points into text, so the difference is the length of the leading white space.
  // For " {}" and a newline it is 1, and the trailing part starts at 1 + 2 = 3.
  const auto before = static_cast<std::size_t>(trimmed.data() - text.data());
  const bool surrounded = json_space(std::string_view(text).substr(0, before)) &&
                          json_space(std::string_view(text).substr(before + trimmed.size()));
  // A valid document with a no-break space beside it is refused here, although it parsed.
  if (!doc || !surrounded)
    return base::unexpected(HostFailure{"unexpected_reply", std::string(words.unreadable_message), false});
  return std::move(*doc);
}

boost::asio::awaitable<Outcome<ssh::CallOutput>> relay(host_call::HostInvocation invocation,
                                                       std::optional<ids::CallId> call, ids::WorkstationId workstation,
                                                       Reach reach) {
  // The guard lives until the call has answered: a cancel before then reaches it, one after finds nothing.
  auto guard = call_cancel::watch(reach.cancels, call);
  // The pointer refers to the guard in this coroutine's frame, so it stays valid across the waits;
  // without a guard it is null.
  auto calls = co_await commands::background_connection(reach.at, std::move(workstation), guard ? &*guard : nullptr);
  if (!calls) co_return base::unexpected(HostFailure::connection(std::move(calls).error()));
  std::string input = invocation.stdin_text.value_or(std::string());
  auto output = co_await calls->relayed(invocation.command_line(), std::move(input));
  // A non-zero exit is not a failure at this point; it is returned with the output for the reader
  // to judge.
  if (!output) co_return base::unexpected(HostFailure::connection(std::move(output).error()));
  co_return std::move(*output);
}

}  // namespace remote::databases
