#include "src/agent/engine_intent.hpp"

#include <gtest/gtest.h>

namespace remote::engine_intent {
namespace {

using engine_view::EntityKind;

// Each intent takes its one kind; any other kind is refused naming both, before the subject is looked at.
TEST(IntentTarget, EachIntentActsOnItsOneKind) {
  struct Case {
    EngineIntent intent;
    EntityKind kind;
    bool discussion;  // the subject is a discussion (else an engine entity)
  } cases[] = {
      {EngineIntent::archive, EntityKind::session, true},
      {EngineIntent::restore, EntityKind::session, true},
      {EngineIntent::delete_archive, EntityKind::session, true},
      {EngineIntent::refresh_pull_request, EntityKind::pull_request, false},
      {EngineIntent::remove_worktree, EntityKind::worktree, false},
      {EngineIntent::retry, EntityKind::worktree, false},
  };
  for (const auto& c : cases) {
    const auto name = std::string(host_vocabulary::word(c.intent));
    for (auto given : {EntityKind::worktree, EntityKind::session, EntityKind::pull_request}) {
      auto target = IntentTarget::make(c.intent, given, "bad subject");
      ASSERT_FALSE(target) << name;
      if (given != c.kind) {
        EXPECT_EQ(target.error(), "The intent " + name + " acts on a " + std::string(host_vocabulary::word(c.kind)) +
                                      ", not on a " + std::string(host_vocabulary::word(given)) + ".");
        continue;
      }
      EXPECT_EQ(target.error(), c.discussion ? ids::DiscussionId::parse("bad subject").error().message
                                             : ids::EntityId::parse("bad subject").error().message)
          << name;
      // A discussion identifier may hold capitals; an entity identifier may not.
      auto upper = IntentTarget::make(c.intent, given, "D_1");
      EXPECT_EQ(bool(upper), c.discussion) << name;
      auto ok = IntentTarget::make(c.intent, given, "d_1");
      ASSERT_TRUE(ok) << name << ": " << ok.error();
      EXPECT_EQ(ok->intent(), c.intent);
      EXPECT_EQ(ok->entity_kind(), c.kind);
      EXPECT_EQ(std::holds_alternative<IntentSubject::Discussion>(ok->subject().value), c.discussion) << name;
    }
  }
}

}  // namespace
}  // namespace remote::engine_intent
