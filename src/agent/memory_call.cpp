/*
 * Carries the agent's memories between JSON, their C++ types and the arguments of the memory
 * subcommand. One field table drives both reading and writing of a Memory, and the scope has its
 * own read and write pair because its keys lie flat among the memory's. memory_invocation turns a
 * command into arguments and, for some commands, standard input. The functions keep no state
 * between calls.
 */
#include "src/agent/memory_call.hpp"

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"
#include "src/agent/host_call.hpp"

namespace remote::memory_call {

namespace json = platform::json;

namespace {
// The order matters: read_scope takes index 0 as the member scope and anything else as a project
// scope.
constexpr std::array<std::string_view, 2> kScopeWords = {"member", "project"};
// Used for reading and writing alike, so the two can't come to use different words.
constexpr std::array<json::Word<MemoryAuthor>, 2> kAuthors = {
    {{"agent", MemoryAuthor::agent}, {"member", MemoryAuthor::member}}};
}  // namespace

json::Read<MemoryAuthor> read_json(const json::Node& n, json::As<MemoryAuthor>) { return json::read_word(n, kAuthors); }
json::Record to_json(MemoryAuthor a) { return json::Record(json::word_of(a, kAuthors)); }

bool is_memory_text(std::string_view text) noexcept {
  // Blankness is judged on the trimmed text but length on the whole, so outer spaces count: 499
  // letters and two spaces make 501 characters and are refused.
  return !base::trim(text).empty() && base::char_count(text) <= kMemoryTextLimit && ids::no_control(text, U"\t\n\r");
}

// The scope's tag and its own keys sit beside the memory's other keys, gathered into `rest`.
json::Read<MemoryScope> read_scope(const json::Node& rest) {
  auto tag = json::tag_value(rest, "scope", "internally tagged enum MemoryScope");
  if (!tag) return base::unexpected(std::move(tag).error());
  auto which = json::read_word_index(**tag, kScopeWords);
  if (!which) return base::unexpected(std::move(which).error());
  if (*which == 0) return MemoryScope{MemoryScope::Member{}};
  std::optional<ids::ProjectPath> project;
  // The tag is still among these keys, so the reader is told to skip it. `project` is required,
  // and the dereference below relies on a successful read having filled it.
  auto ok = json::RecordReader("Project", json::agent).skip("scope").required("project", project).read(rest);
  if (!ok) return base::unexpected(std::move(ok).error());
  return MemoryScope{MemoryScope::Project{std::move(*project)}};
}

// "scope", then "project" for a project memory.
void write_scope(json::Record& out, const MemoryScope& scope) {
  if (const auto* p = std::get_if<MemoryScope::Project>(&scope.value)) {
    out["scope"] = "project";
    out["project"] = p->project.text();
  } else {
    out["scope"] = "member";
  }
}

namespace {

constexpr auto kFields = json::fields<Memory>(
    "Memory", json::agent,  //
    json::required("id", &Memory::id), json::flattened("scope", &Memory::scope, read_scope, write_scope),
    json::required("text", &Memory::text), json::required("author", &Memory::author),
    json::optional("discussion", &Memory::discussion).when_given(), json::required("created_at", &Memory::created_at),
    json::required("last_used_at", &Memory::last_used_at));

}  // namespace

json::Read<Memory> read_json(const json::Node& n, json::As<Memory>) { return json::read_record(n, kFields); }

json::Record to_json(const Memory& m) { return json::write_record(m, kFields); }

host_call::HostInvocation memory_invocation(const MemoryCommand& command) {
  // Standard input starts absent, and only Add and Edit set it.
  host_call::HostInvocation out{{std::string(host_call::kAgentProgram), "memory"}, std::nullopt};
  auto add = [&](std::vector<std::string> words) {
    for (auto& w : words) out.args.push_back(std::move(w));
  };
  // The last branch takes whatever the earlier ones don't name, which is Remove today. A new kind
  // of command needs its own branch before it, or it would be sent as "remove" if it also had a
  // `memory`.
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, MemoryCommand::List>) {
          add({"list", "--all"});
        } else if constexpr (std::is_same_v<C, MemoryCommand::Add>) {
          out.args.push_back("add");
          if (const auto* p = std::get_if<MemoryScope::Project>(&c.scope.value)) {
            add(host_call::flag("scope", "project"));
            add(host_call::flag("project", p->project.view()));
          } else {
            add(host_call::flag("scope", "member"));
          }
          out.stdin_text = host_call::stdin_json(c.text.view());
        } else if constexpr (std::is_same_v<C, MemoryCommand::Edit>) {
          out.args.push_back("edit");
          add(host_call::flag("memory", c.memory.view()));
          out.stdin_text = host_call::stdin_json(c.text.view());
        } else {
          out.args.push_back("remove");
          add(host_call::flag("memory", c.memory.view()));
        }
      },
      command.value);
  return out;
}

}  // namespace remote::memory_call
