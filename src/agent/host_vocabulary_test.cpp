/*
 * Reads short JSON texts as each enumeration and compares the word written back, or the refusal's
 * message, with the expected text. Further tests cover values that are not strings, null under an
 * optional, and ParentRelation, which accepts unfamiliar strings where the word lists refuse them.
 * The last test ties each engine intent in its table to the kind of entity it acts on.
 */
#include "src/agent/host_vocabulary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/agent/engine_intent.hpp"
#include "src/agent/engine_view.hpp"
#include "src/agent/host_chat_edits.hpp"

namespace remote::host_vocabulary {
namespace {

namespace json = platform::json;

// Reads a JSON text as E and answers the word read back, or the reader's message.
template <class E>
std::string read_back(const std::string& text) {
  // The text must be whole JSON, so callers pass a string with its quotes, as in R"("deny")".
  auto r = json::read_text<E>(text);
  // The prefix keeps a refusal from being taken for a word that was read.
  if (!r) return "error: " + r.error().message;
  // ParentRelation has no WordList, so its own overload of word is chosen here instead of the
  // template.
  return std::string(word(*r));
}

TEST(Vocabulary, WordsReadExactlyAndWriteTheSameWord) {
  // Both sides are plain strings, so rows for different enumerations fit in one table; every read
  // has run before the first comparison.
  struct Case {
    std::string got;
    std::string want;
  };
  // The refusal's wording depends on the list's length: one word is named alone, two are joined by
  // "or", three or more follow "one of" in declaration order. AgentStyle mixes cases, so
  // "Explanatory" reads while "explanatory" is refused.
  const Case cases[] = {
      {read_back<Mode>(R"("ask_first")"), "ask_first"},
      {read_back<Mode>(R"("Ask_first")"),
       "error: unknown variant `Ask_first`, expected one of `skip_permissions`, `ask_first`, `supervised`"},
      {read_back<Mode>(R"(" ask_first")"),
       "error: unknown variant ` ask_first`, expected one of `skip_permissions`, `ask_first`, `supervised`"},
      {read_back<AgentStyle>(R"("Explanatory")"), "Explanatory"},
      {read_back<AgentStyle>(R"("Learning")"), "Learning"},
      {read_back<AgentStyle>(R"("explanatory")"),
       "error: unknown variant `explanatory`, expected one of `pragmatic`, `friendly`, `Explanatory`, `Learning`"},
      {read_back<Delivery>(R"("later")"), "error: unknown variant `later`, expected `now` or `queue`"},
      {read_back<StartedRelation>(R"("fork")"), "error: unknown variant `fork`, expected `review`"},
      {read_back<Decision>(R"("deny")"), "deny"},
      {read_back<Decision>(R"("allow")"),
       "error: unknown variant `allow`, expected one of `allow_once`, `allow_for_discussion`, `deny`"},
      {read_back<ContextWindow>(R"("1m")"), "1m"},
      {read_back<ContextWindow>(R"("default")"), "default"},
      {read_back<ContextWindow>(R"("1M")"), "error: unknown variant `1M`, expected `default` or `1m`"},
      {read_back<Effort>(R"("xhigh")"), "xhigh"},
      {read_back<MemorySelection>(R"("none")"), "none"},
      {read_back<ids::Agent>(R"("opencode")"), "opencode"},
      {read_back<ids::Agent>(R"("claude-code")"),
       "error: unknown variant `claude-code`, expected one of `claude`, `codex`, `opencode`"},
      {read_back<engine_intent::EngineIntent>(R"("refresh_pull_request")"), "refresh_pull_request"},
      {read_back<engine_view::EntityKind>(R"("pull_request")"), "pull_request"},
      {read_back<host_chat_edits::ChosenStatus>(R"("automatic")"), "automatic"},
      {read_back<host_chat_edits::ChosenStatus>(R"("closed")"),
       "error: unknown variant `closed`, expected one of `review`, `done`, `unread`, `automatic`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Vocabulary, NonStringIsTheReadersTypeError) {
  auto r = json::read_text<Decision>("1");
  ASSERT_FALSE(r);
  // The expected message comes from the same helper, so this checks which error is given, not its
  // wording.
  EXPECT_EQ(r.error().message, json::invalid_type(json::Node::unsigned_integer(1), "a string").message);
  EXPECT_FALSE(json::read_text<Mode>("null"));
  // Null is refused for a bare list but is a successful read of an optional. The result has two
  // layers: the read succeeded, and the optional inside it is empty.
  auto none = json::read_text<std::optional<Effort>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(Vocabulary, ParentRelationFallsBackToUnknown) {
  // "Delegate" shows that case counts here too, and the empty string is no error. "unknown"
  // matches none of the three compared words and gets its value from the fallback.
  const std::pair<const char*, const char*> cases[] = {
      {R"("fork")", "fork"}, {R"("review")", "review"},   {R"("delegate")", "delegate"}, {R"("Delegate")", "unknown"},
      {R"("")", "unknown"},  {R"("unknown")", "unknown"}, {R"("merge")", "unknown"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_back<ParentRelation>(text), want) << text;
  EXPECT_FALSE(json::read_text<ParentRelation>("3"));
}

TEST(Vocabulary, EachIntentActsOnOneKind) {
  using engine_intent::EngineIntent;
  using engine_view::EntityKind;
  // Nothing here walks the enumeration, so a new intent needs its own row to be covered.
  const std::pair<EngineIntent, EntityKind> cases[] = {
      {EngineIntent::archive, EntityKind::session},
      {EngineIntent::restore, EntityKind::session},
      {EngineIntent::delete_archive, EntityKind::session},
      {EngineIntent::refresh_pull_request, EntityKind::pull_request},
      {EngineIntent::remove_worktree, EntityKind::worktree},
      {EngineIntent::retry, EntityKind::worktree},
  };
  for (const auto& [intent, kind] : cases) EXPECT_EQ(engine_intent::acts_on(intent), kind) << word(intent);
}

}  // namespace
}  // namespace remote::host_vocabulary
