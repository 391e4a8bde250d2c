#pragma once
// The agent's memories, for the member in general or for one project.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/result.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_call {
struct HostInvocation;
}

namespace remote::memory_call {

namespace base = platform::base;

inline constexpr std::size_t kMemoryTextLimit = 500;
inline constexpr std::string_view kBadMemoryText = "A memory has 1 to 500 characters and no control characters.";

// Not blank, at most 500 characters, no control character other than TAB, LF and CR.
bool is_memory_text(std::string_view text) noexcept;

namespace rules {
struct MemoryText {
  static constexpr std::string_view name = "MemoryText";
  static bool accepts(std::string_view t) noexcept { return is_memory_text(t); }
  static std::string_view refuse(std::string_view) noexcept { return kBadMemoryText; }
};
}  // namespace rules

using MemoryText = ids::Checked<rules::MemoryText>;

struct MemoryScope {
  struct Member {};
  struct Project {
    ids::ProjectPath project;
  };
  std::variant<Member, Project> value;
};

enum class MemoryAuthor { agent, member };

struct Memory {
  ids::MemoryId id;
  MemoryScope scope;
  MemoryText text;
  MemoryAuthor author;
  std::optional<ids::DiscussionId> discussion;
  std::uint64_t created_at = 0;
  std::uint64_t last_used_at = 0;
};

platform::json::Read<MemoryAuthor> read_json(const platform::json::Node& n, platform::json::As<MemoryAuthor>);
platform::json::Record to_json(MemoryAuthor a);
platform::json::Read<Memory> read_json(const platform::json::Node& n, platform::json::As<Memory>);
// id, scope (then project for a project memory), text, author, discussion only when given, the two times.
platform::json::Record to_json(const Memory& m);

// A scope from an object's other keys: "scope" is "member" (the rest ignored) or "project" with its "project".
platform::json::Read<MemoryScope> read_scope(const platform::json::Node& rest);
// "scope", then "project" for a project scope.
void write_scope(platform::json::Record& out, const MemoryScope& scope);

// One request to the agent's memory subcommand.
struct MemoryCommand {
  struct List {};
  struct Add {
    MemoryScope scope;
    MemoryText text;
  };
  struct Edit {
    ids::MemoryId memory;
    MemoryText text;
  };
  struct Remove {
    ids::MemoryId memory;
  };
  std::variant<List, Add, Edit, Remove> value;
};

// The agent program, "memory", the verb and its flags; the text, when there is one, as {"text"} on standard input.
host_call::HostInvocation memory_invocation(const MemoryCommand& command);

}  // namespace remote::memory_call
