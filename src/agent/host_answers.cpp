/*
 * Checks the member's answers in two stages and reads them from JSON. Each array element becomes a
 * raw answer, then a QuestionAnswer with trimmed text and distinct labels; the collected list then
 * becomes a QuestionAnswers with distinct questions. Both checked types have private constructors,
 * so code that receives one can rely on these rules.
 */
#include "src/agent/host_answers.hpp"

#include <set>

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_answers {

base::Result<QuestionAnswer, std::string> QuestionAnswer::check(RawQuestionAnswer raw) {
  // Trimming comes before the empty test, so text of only white space with no option selected
  // counts as no answer.
  std::string text(base::trim(raw.text));
  if (text.empty() && raw.selected.empty()) {
    return base::unexpected("Question " + raw.question.text() +
                            " has no answer. Pick an option, type an answer or skip.");
  }
  // The set holds views of the labels, not copies, so the comparison must be done before
  // raw.selected is moved into the result.
  std::set<std::string_view> labels;
  for (const auto& label : raw.selected) labels.insert(label.text());
  // Repeats collapse in the set: "A", "B", "A" gives 2 entries against 3 selected and is refused.
  // "A" and "a" stay distinct.
  if (labels.size() != raw.selected.size()) {
    return base::unexpected("Question " + raw.question.text() + " has an option chosen twice.");
  }
  return QuestionAnswer(std::move(raw.question), std::move(raw.selected), std::move(text));
}

base::Result<QuestionAnswers, std::string> QuestionAnswers::check(std::vector<QuestionAnswer> answers) {
  // An empty list needs its own test, because the comparison below would find 0 equal to 0 and
  // accept it.
  if (answers.empty()) return base::unexpected(std::string(kNoAnswers));
  std::set<std::string_view> questions;
  for (const auto& a : answers) questions.insert(a.question().text());
  if (questions.size() != answers.size()) return base::unexpected(std::string(kTwoAnswers));
  return QuestionAnswers(std::move(answers));
}

}  // namespace remote::host_answers

namespace remote::host_answers {

namespace json = platform::json;

namespace {

// The interface's record rules, plus the positional form this record also accepts.
constexpr json::Policy kAnswerPolicy{.refuse_unknown = false, .refuse_repeated = false, .allow_positional = true};

// In the array form the values stand in this order. An object with only the question can be read,
// since the other two default to empty, but QuestionAnswer::check then refuses it as unanswered.
constexpr auto kRawAnswer = json::fields<RawQuestionAnswer>("RawQuestionAnswer", kAnswerPolicy,  //
                                                            json::required("question", &RawQuestionAnswer::question),
                                                            json::defaulted("selected", &RawQuestionAnswer::selected),
                                                            json::defaulted("text", &RawQuestionAnswer::text));

}  // namespace

json::Read<RawQuestionAnswer> read_json(const json::Node& n, json::As<RawQuestionAnswer>) {
  return json::read_record(n, kRawAnswer);
}

json::Read<QuestionAnswers> read_json(const json::Node& n, json::As<QuestionAnswers>) {
  if (!n.is_array()) return base::unexpected(json::invalid_type(n, "a sequence"));
  std::vector<QuestionAnswer> answers;
  for (const auto& item : n.items()) {
    auto raw = json::read<RawQuestionAnswer>(item);
    if (!raw) return base::unexpected(std::move(raw).error());
    // Each element is checked before the next is read, so a fault in the first answer is reported
    // even when a later one is malformed.
    auto answer = QuestionAnswer::check(std::move(*raw));
    if (!answer) return base::unexpected(json::custom(std::move(answer).error()));
    answers.push_back(std::move(*answer));
  }
  // Repeated questions are found only now, once every element has passed its own check.
  auto all = QuestionAnswers::check(std::move(answers));
  if (!all) return base::unexpected(json::custom(std::move(all).error()));
  return std::move(*all);
}

}  // namespace remote::host_answers
