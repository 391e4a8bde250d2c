/*
 * Runs one pull-request command of the workstation's agent: a connection is ensured, the command
 * line is relayed with empty input, and the output is turned into a JSON value or a sentence.
 * Failures from every step come back as the same kind of plain text.
 */
#include "src/explorer/pull_request_commands.hpp"

#include <utility>

#include "platform/base/text.hpp"
#include "src/agent/agent_script.hpp"
#include "src/agent/host_call.hpp"
#include "src/connection/ensure.hpp"

namespace remote::pull_request_commands {

namespace base = platform::base;
namespace json = platform::json;

std::string command_line(Verb verb, const ids::ProjectPath& project, std::uint32_t number) {
  std::string line(host_call::kAgentProgram);
  line += " pull-request ";
  line += verb == Verb::diff ? "diff" : "view";
  line += " --path ";
  line += agent_script::project_dir(project);
  line += " --number ";
  line += std::to_string(number);
  return line;
}

Answer answer_of(const ssh::CallOutput& output) {
  // The exit status may be absent, and an output without one is read as a failure even if it holds
  // JSON.
  if (output.exit && *output.exit == 0) {
    auto value = json::parse_value(output.out);
    if (!value) return base::unexpected(std::string(kUnfitJson) + value.error().message);
    return std::move(*value);
  }
  const std::string err = base::utf8_lossy(output.err);
  // The cut comes before the prefixes go: a long message with one "Error: " keeps 293 characters
  // of its own. The view points into err, hence the copy returned below.
  std::string_view sentence = base::take_chars(base::trim(err), 300);
  constexpr std::string_view prefix = "Error: ";
  while (sentence.starts_with(prefix)) sentence.remove_prefix(prefix.size());
  return base::unexpected(std::string(sentence));
}

boost::asio::awaitable<Answer> read(commands::Context at, ids::WorkstationId workstation, ids::ProjectPath project,
                                    std::uint32_t number, Verb verb) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return base::unexpected(std::move(calls).error().message);
  auto output = co_await calls->relayed(command_line(verb, project, number), std::string());
  if (!output) co_return base::unexpected(std::move(output).error());
  co_return answer_of(*output);
}

}  // namespace remote::pull_request_commands
