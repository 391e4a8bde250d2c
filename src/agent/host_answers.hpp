#pragma once
// The member's answers to the questions a coding agent asked. Only their shape is checked here; whether the
// questions and options exist is the agent's to judge.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_answers {

namespace base = platform::base;

inline constexpr std::string_view kNoLabel = "An option has no label.";

namespace rules {
// 1 to 256 bytes, no control character. A refusal shows the whole value quoted (no cut).
struct QuestionId {
  static constexpr std::string_view name = "QuestionId";
  static bool accepts(std::string_view t) noexcept { return !t.empty() && t.size() <= 256 && ids::no_control(t); }
  static std::string refuse(std::string_view t) { return ids::quoted(t) + " isn't a valid question ID."; }
};
// Any text but the empty one; compared byte for byte.
struct OptionLabel {
  static constexpr std::string_view name = "OptionLabel";
  static bool accepts(std::string_view t) noexcept { return !t.empty(); }
  static std::string_view refuse(std::string_view) noexcept { return kNoLabel; }
};
}  // namespace rules

using QuestionId = ids::Checked<rules::QuestionId>;
using OptionLabel = ids::Checked<rules::OptionLabel>;

// One element of `answers` as the interface sends it.
struct RawQuestionAnswer {
  QuestionId question;
  std::vector<OptionLabel> selected;
  std::string text;
};

// One checked answer: labels unique, the typed text trimmed, and at least one of the two given.
class QuestionAnswer {
 public:
  static base::Result<QuestionAnswer, std::string> check(RawQuestionAnswer raw);
  const QuestionId& question() const noexcept { return question_; }
  const std::vector<OptionLabel>& selected() const noexcept { return selected_; }
  const std::string& text() const noexcept { return text_; }

 private:
  QuestionAnswer(QuestionId q, std::vector<OptionLabel> s, std::string t)
      : question_(std::move(q)), selected_(std::move(s)), text_(std::move(t)) {}
  QuestionId question_;
  std::vector<OptionLabel> selected_;
  std::string text_;
};

// The answers in the order given: never empty, no question answered twice.
class QuestionAnswers {
 public:
  static base::Result<QuestionAnswers, std::string> check(std::vector<QuestionAnswer> answers);
  const std::vector<QuestionAnswer>& items() const noexcept { return items_; }
  std::vector<QuestionAnswer> into_items() && { return std::move(items_); }

 private:
  explicit QuestionAnswers(std::vector<QuestionAnswer> items) : items_(std::move(items)) {}
  std::vector<QuestionAnswer> items_;
};

// The `answers` argument: an array of answer objects (or positional [question, selected, text] arrays), each
// checked in turn, then the list as a whole; the first fault ends the reading. An optional argument that is absent
// or null is read by the dispatcher as none before this runs.
platform::json::Read<RawQuestionAnswer> read_json(const platform::json::Node& n, platform::json::As<RawQuestionAnswer>);
platform::json::Read<QuestionAnswers> read_json(const platform::json::Node& n, platform::json::As<QuestionAnswers>);

inline constexpr std::string_view kNoAnswers = "Answer the questions or skip them.";
inline constexpr std::string_view kTwoAnswers = "A question has more than one answer.";

}  // namespace remote::host_answers
