#pragma once
// The agent's memories, for the member in general or for one project.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/result.hpp"
#include "src/remote/ids.hpp"

namespace remote::memory_call {

namespace base = platform::base;

inline constexpr std::size_t kMemoryTextLimit = 500;
inline constexpr std::string_view kBadMemoryText = "A memory has 1 to 500 characters and no control characters.";

// Not blank, at most 500 characters, no control character other than TAB, LF and CR.
bool is_memory_text(std::string_view text) noexcept;

class MemoryText {
 public:
  static base::Result<MemoryText, std::string> parse(std::string text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const MemoryText&, const MemoryText&) = default;

 private:
  explicit MemoryText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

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

platform::json::Read<MemoryText> read_json(const platform::json::Node& n, platform::json::As<MemoryText>);
platform::json::Read<Memory> read_json(const platform::json::Node& n, platform::json::As<Memory>);
// id, scope (then project for a project memory), text, author, discussion only when given, the two times.
platform::json::Record to_json(const Memory& m);

}  // namespace remote::memory_call
