#pragma once
// Which coding agent a terminal starts, with its session, model, permission mode and first prompt, and the agent's
// command line made from it.

#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::terminal_launch {

struct TerminalLaunch {
  ids::Agent agent = ids::Agent::claude;
  std::optional<ids::AgentSessionRef> session;
  std::optional<ids::ModelId> model;
  host_vocabulary::Mode mode = host_vocabulary::Mode::supervised;
  std::optional<ids::AgentPrompt> prompt;

  // The agent's words joined by single spaces; every value single-quoted, the prompt base64-encoded.
  std::string command_line() const;

  friend bool operator==(const TerminalLaunch&, const TerminalLaunch&) = default;
};

// The prompt as one shell word that the workstation decodes: "$(printf %s 'B64' | base64 -d)". The command
// substitution drops trailing line feeds of the prompt (inner ones and everything else arrive unchanged).
std::string prompt_word(const ids::AgentPrompt& prompt);

// A repeated key, a missing required key, an unknown agent or mode, or an invalid value fails the whole record.
platform::json::Read<TerminalLaunch> read_json(const platform::json::Node& n, platform::json::As<TerminalLaunch>);

}  // namespace remote::terminal_launch
