#pragma once
// The member's answers to the questions a coding agent asked. Only their shape is checked here; whether the
// questions and options exist is the agent's to judge.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"

namespace remote::host_answers {

namespace base = platform::base;

// 1 to 256 bytes, no control character. A refusal shows the whole value quoted (no cut).
class QuestionId {
 public:
  static base::Result<QuestionId, std::string> parse(std::string text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const QuestionId&, const QuestionId&) = default;

 private:
  explicit QuestionId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Any text but the empty one; compared byte for byte.
class OptionLabel {
 public:
  static base::Result<OptionLabel, std::string> parse(std::string text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const OptionLabel&, const OptionLabel&) = default;

 private:
  explicit OptionLabel(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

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
platform::json::Read<QuestionId> read_json(const platform::json::Node& n, platform::json::As<QuestionId>);
platform::json::Read<OptionLabel> read_json(const platform::json::Node& n, platform::json::As<OptionLabel>);
platform::json::Read<RawQuestionAnswer> read_json(const platform::json::Node& n, platform::json::As<RawQuestionAnswer>);
platform::json::Read<QuestionAnswers> read_json(const platform::json::Node& n, platform::json::As<QuestionAnswers>);

inline constexpr std::string_view kNoLabel = "An option has no label.";
inline constexpr std::string_view kNoAnswers = "Answer the questions or skip them.";
inline constexpr std::string_view kTwoAnswers = "A question has more than one answer.";

}  // namespace remote::host_answers
