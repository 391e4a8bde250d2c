/*
 * Runs a session verb on a workstation and turns what comes back into a reply or a failure. The
 * entry points differ in how they get a connection, and all end in `run_on`, which relays the
 * command, has `judge` read the output and then updates the outdated set. Failure to connect or
 * relay returns before that update, so it leaves a workstation's mark as it was.
 */
#include "src/runner/host_commands.hpp"

#include <utility>
#include <variant>

namespace remote::host_commands {

namespace {

using host_reply::HostFailure;

constexpr std::string_view kUnknownField = "The request isn't valid JSON: json: unknown field ";
constexpr std::string_view kNotAVerb = " isn't a session verb.";

// An older session host refuses what it doesn't know as bad input; the member can only restart it.
HostFailure outdated_if_unknown(HostFailure f) {
  // The unknown-field text must open the message, while the verb text may stand anywhere because
  // the verb's name comes before it. For example, `invalid_input` with "x isn't a session verb."
  // becomes `host_outdated`; the same message under another code stays as it is.
  if (f.code == "invalid_input" &&
      (f.message.starts_with(kUnknownField) || f.message.find(kNotAVerb) != std::string::npos))
    return HostFailure{"host_outdated", std::string(kOutdatedHost), false};
  return f;
}

void keep_outdated(const Outcome& outcome, host_version::OutdatedHosts& outdated, const ids::WorkstationId& ws,
                   bool is_update_now) {
  // The mark is tested first, so an update request that the host itself doesn't know marks the
  // workstation. Other verbs never clear a mark, even when they succeed, as an old host can still
  // answer the requests it knows.
  if (!outcome && outcome.error().code == "host_outdated")
    outdated.mark(ws.text());
  else if (is_update_now && (outcome || outcome.error().code == "no_update_waiting"))
    outdated.clear(ws.text());
}

}  // namespace

Outcome judge(const ssh::CallOutput& output) {
  const auto line = host_reply::first_line(output.out);
  if (line) {
    // A failure line wins over the exit status, even a status of 0, because it carries the agent's
    // own code and message. Only without one do a missing exit, then a non-zero exit, decide the
    // failure from the error output.
    if (auto failure = host_reply::host_failure(*line))
      return platform::base::unexpected(outdated_if_unknown(*failure));
  }
  if (!output.exit) return platform::base::unexpected(host_reply::client_failure(output.err, std::nullopt));
  if (*output.exit != 0) return platform::base::unexpected(host_reply::client_failure(output.err, output.exit));
  if (line) {
    // Reached only after exit 0. No first line, or a line that doesn't parse as a reply, falls
    // through to `unexpected_reply`.
    if (auto reply = host_reply::reply_from_line(*line)) return std::move(*reply);
  }
  return platform::base::unexpected(HostFailure{"unexpected_reply", std::string(kUnreadableReply), false});
}

boost::asio::awaitable<Outcome> run_on(host_call::HostInvocation invocation, ssh::RemoteCalls calls,
                                       host_version::OutdatedHosts& outdated, ids::WorkstationId workstation,
                                       bool is_update_now) {
  // An invocation without an input document sends empty input.
  std::string input = invocation.stdin_text.value_or(std::string());
  auto output = co_await calls.relayed(invocation.command_line(), std::move(input));
  if (!output) co_return platform::base::unexpected(HostFailure::connection(std::move(output).error()));
  Outcome outcome = judge(*output);
  keep_outdated(outcome, outdated, workstation, is_update_now);
  co_return outcome;
}

boost::asio::awaitable<Outcome> run(host_call::HostInvocation invocation, commands::Context at,
                                    ids::WorkstationId workstation, bool is_update_now) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return platform::base::unexpected(HostFailure::connection(std::move(calls).error().message));
  co_return co_await run_on(std::move(invocation), std::move(*calls), at.outdated, std::move(workstation),
                            is_update_now);
}

boost::asio::awaitable<Outcome> call(commands::Context at, ids::WorkstationId workstation,
                                     host_call::HostCommand command) {
  // Read before `command` is moved into the invocation below.
  const bool is_update_now = std::holds_alternative<host_call::HostCommand::UpdateNow>(command.verb);
  co_return co_await run(host_call::host_invocation(std::move(command)), std::move(at), std::move(workstation),
                         is_update_now);
}

boost::asio::awaitable<Outcome> call_in_background(commands::Context at, ids::WorkstationId workstation,
                                                   host_call::HostCommand command) {
  // `at` is copied here, not moved, because its `outdated` reference is needed after the wait.
  auto calls = co_await commands::background_connection(at, workstation, nullptr);
  if (!calls) co_return platform::base::unexpected(HostFailure::connection(std::move(calls).error()));
  // With `false`, a success on this path never clears an outdated mark, though a `host_outdated`
  // answer still sets one.
  co_return co_await run_on(host_call::host_invocation(std::move(command)), std::move(*calls), at.outdated,
                            std::move(workstation), false);
}

}  // namespace remote::host_commands
