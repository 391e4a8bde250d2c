#pragma once
// Where a terminal or command run starts on the workstation: a project, one of its worktrees or an explicit folder,
// and the environment its programs get there. Read strictly from the interface's arguments; every value reaches the
// shell single-quoted, the port numbers as decimal digits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::terminal_place {

struct WorktreePorts {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  friend bool operator==(const WorktreePorts&, const WorktreePorts&) = default;
};

struct TerminalPlace {
  ids::ProjectPath project;
  std::optional<ids::WorktreeId> worktree;
  std::optional<ids::CheckoutDirectory> path;  // wins over project and worktree
  std::optional<WorktreePorts> ports;
  std::optional<ids::DiscussionId> discussion;

  // The folder as a shell expression: the quoted path, else the worktree's folder, else the project's.
  std::string directory() const;
  // QUARN_DISCUSSION=..., then QUARN_PORT and QUARN_PORT_RANGE when first <= last (a reversed range gives none).
  std::vector<std::string> variables() const;
  // "cd DIR && " and "export 'VAR=value' && " per variable: it always ends with "&& " for the next statement.
  std::string shell_prefix() const;

  friend bool operator==(const TerminalPlace&, const TerminalPlace&) = default;
};

// A repeated key, a missing required key or an invalid value fails the whole record with the reader's text.
platform::json::Read<WorktreePorts> read_json(const platform::json::Node& n, platform::json::As<WorktreePorts>);
platform::json::Read<TerminalPlace> read_json(const platform::json::Node& n, platform::json::As<TerminalPlace>);

}  // namespace remote::terminal_place
