#include "src/agent/memory_call.hpp"

#include "platform/base/text.hpp"

namespace remote::memory_call {

namespace json = platform::json;

namespace {
constexpr std::array<std::string_view, 2> kScopeWords = {"member", "project"};
constexpr std::array<json::Word<MemoryAuthor>, 2> kAuthors = {
    {{"agent", MemoryAuthor::agent}, {"member", MemoryAuthor::member}}};
}  // namespace

json::Read<MemoryAuthor> read_json(const json::Node& n, json::As<MemoryAuthor>) { return json::read_word(n, kAuthors); }

bool is_memory_text(std::string_view text) noexcept {
  return !base::trim(text).empty() && base::char_count(text) <= kMemoryTextLimit && ids::no_control(text, U"\t\n\r");
}

namespace {

// The scope's tag and its own keys sit beside the memory's other keys, gathered into `rest`.
json::Read<MemoryScope> read_scope(const json::Node& rest) {
  auto tag = json::tag_value(rest, "scope", "internally tagged enum MemoryScope");
  if (!tag) return base::unexpected(std::move(tag).error());
  auto which = json::read_word_index(**tag, kScopeWords);
  if (!which) return base::unexpected(std::move(which).error());
  if (*which == 0) return MemoryScope{MemoryScope::Member{}};
  std::optional<ids::ProjectPath> project;
  auto ok = json::RecordReader("Project", json::agent).skip("scope").required("project", project).read(rest);
  if (!ok) return base::unexpected(std::move(ok).error());
  return MemoryScope{MemoryScope::Project{std::move(*project)}};
}

}  // namespace

json::Read<Memory> read_json(const json::Node& n, json::As<Memory>) {
  std::optional<ids::MemoryId> id;
  std::optional<MemoryText> text;
  std::optional<MemoryAuthor> author;
  std::optional<ids::DiscussionId> discussion;
  std::optional<std::uint64_t> created_at;
  std::optional<std::uint64_t> last_used_at;
  json::Node rest = json::Node::object();
  auto ok = json::RecordReader("Memory", json::agent)
                .required("id", id)
                .required("text", text)
                .required("author", author)
                .optional("discussion", discussion)
                .required("created_at", created_at)
                .required("last_used_at", last_used_at)
                .rest(rest)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  auto scope = read_scope(rest);
  if (!scope) return base::unexpected(std::move(scope).error());
  return Memory{std::move(*id),        std::move(*scope), std::move(*text), *author,
                std::move(discussion), *created_at,       *last_used_at};
}

json::Record to_json(const Memory& m) {
  json::Record out = json::Record::object();
  out["id"] = m.id.text();
  if (const auto* p = std::get_if<MemoryScope::Project>(&m.scope.value)) {
    out["scope"] = "project";
    out["project"] = p->project.text();
  } else {
    out["scope"] = "member";
  }
  out["text"] = m.text.text();
  out["author"] = json::word_of(m.author, kAuthors);
  if (m.discussion) out["discussion"] = m.discussion->text();
  out["created_at"] = m.created_at;
  out["last_used_at"] = m.last_used_at;
  return out;
}

}  // namespace remote::memory_call
