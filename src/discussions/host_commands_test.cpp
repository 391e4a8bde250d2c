/*
 * Checks which fault the request readers report when several are present, and how a rewind's turn
 * and undo flag settle on one target. Both tests walk a table of cases in memory, so no
 * workstation or runner is involved. The expected messages are compared whole, which means a
 * change of wording or of field order in the readers shows up here.
 */
#include "src/discussions/host_commands.hpp"

#include <gtest/gtest.h>

#include "src/discussions/host_chat_edits.hpp"

namespace remote::host_commands {
namespace {

namespace json = platform::json;

// Reads text as a T and returns the reader's message, or an empty string when the record is
// accepted. Text that isn't JSON also returns an empty string, but the expectation has by then
// failed the test, so it can't pass for an accepted record. Each instantiation has the same
// signature, which lets the table hold it as a plain function pointer.
template <class T>
std::string refusal(std::string_view text) {
  auto doc = json::parse_document(text);
  EXPECT_TRUE(doc) << text;
  if (!doc) return {};
  auto r = json::read<T>(*doc);
  return r ? std::string() : r.error().message;
}

// Present keys are read in byte order and the first fault wins; absent required keys come after, in declared order.
TEST(Requests, TheFirstFaultIsReported) {
  struct Case {
    std::string name;
    std::string (*read)(std::string_view);
    std::string text;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"start: a bad style before a missing workstation", refusal<StartRequest>, R"({"agentStyle":"loud"})",
       "unknown variant `loud`, expected one of `pragmatic`, `friendly`, `Explanatory`, `Learning`"},
      {"start: the first required key missing", refusal<StartRequest>, R"({"title":"T","mode":"ask_first"})",
       "missing field `workstationId`"},
      {"start: title before mode", refusal<StartRequest>,
       R"({"workstationId":"w","discussionId":"d","agent":"claude","project":"p"})", "missing field `title`"},
      {"start: an unknown key is ignored", refusal<StartRequest>,
       R"({"workstationId":"w","discussionId":"d","agent":"claude","project":"p","title":"T","mode":"ask_first",)"
       R"("zzz":null})",
       ""},
      {"start: a boolean must be one", refusal<StartRequest>,
       R"({"workstationId":"w","discussionId":"d","agent":"claude","project":"p","title":"T","mode":"ask_first",)"
       R"("prepareOnly":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"fork: turn missing before title", refusal<ForkRequest>,
       R"({"workstationId":"w","discussionId":"d","fromDiscussionId":"e"})", "missing field `turn`"},
      {"fork: a bad discussion before the missing keys", refusal<ForkRequest>,
       R"({"workstationId":"w","discussionId":"d d","fromDiscussionId":"e"})", "\"d d\" isn't a valid discussion ID."},
      {"send: a forwarded turn of 0", refusal<SendAnswerRequest>,
       R"({"workstationId":"w","discussionId":"d","delivery":"now","message":"","messageId":"m",)"
       R"("forward":{"from":"e","turn":0}})",
       "Name a finished turn."},
      {"send: forward missing last", refusal<SendAnswerRequest>,
       R"({"workstationId":"w","discussionId":"d","delivery":"now","message":"","messageId":"m"})",
       "missing field `forward`"},
  };
  // EXPECT rather than ASSERT, so one wrong message doesn't hide the results of the later cases;
  // the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.reason) << c.name;
}

TEST(RewindTarget, UndoThenTurnThenBeginning) {
  using host_chat_edits::RewindTarget;
  using host_chat_edits::rewind_target;
  // The row with turn 4 and undo set shows undo winning, and the row with 0 shows it landing where
  // no turn does. Turn 1 is the smallest that is kept.
  struct Case {
    std::optional<std::uint64_t> through;
    bool undo;
    std::size_t kind;  // the variant's index: through, beginning, undo
    std::uint64_t turn;
  } cases[] = {
      {4, true, 2, 0}, {std::nullopt, true, 2, 0}, {std::nullopt, false, 1, 0}, {0, false, 1, 0}, {1, false, 0, 1},
      {3, false, 0, 3},
  };
  for (const auto& c : cases) {
    const auto target = rewind_target(c.through, c.undo);
    // The 99 is only printed on failure, to stand for an absent turn; no case uses it as a real
    // one.
    ASSERT_EQ(target.value.index(), c.kind) << c.through.value_or(99) << c.undo;
    // Only a Through target has a turn to compare, so the 0 in the rows of the other kinds is
    // filler.
    if (const auto* t = std::get_if<RewindTarget::Through>(&target.value)) {
      EXPECT_EQ(t->turn.value(), c.turn);
    }
  }
}

}  // namespace
}  // namespace remote::host_commands
