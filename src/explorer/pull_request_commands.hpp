#pragma once
// Pull-request review: the agent's `pull-request diff|view` for a project folder, its JSON answer passed through as
// a free value (keys re-sorted by the writer). Failures are plain sentences.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/runner/commands.hpp"

namespace remote::pull_request_commands {

enum class Verb { diff, view };

using Answer = platform::base::Result<platform::json::Value, std::string>;

inline constexpr std::string_view kUnfitJson = "The workstation answered with JSON that doesn't fit: ";

// `<agent> pull-request VERB --path PDIR --number N`: only the project folder expression is quoted (it carries its
// own quoting), so the agent path and the words stay bare.
std::string command_line(Verb verb, const ids::ProjectPath& project, std::uint32_t number);

// Exit 0: the whole standard output as one JSON document; otherwise standard error, trimmed, cut to 300
// characters, with its leading "Error: " prefixes taken off.
Answer answer_of(const ssh::CallOutput& output);

// One relayed call on the interactive lane; a dial or relay failure answers its text.
boost::asio::awaitable<Answer> read(commands::Context at, ids::WorkstationId workstation, ids::ProjectPath project,
                                    std::uint32_t number, Verb verb);

}  // namespace remote::pull_request_commands
