/*
 * Checks how the interface's JSON for question answers is read, by comparing one flat string per
 * input. read_answers runs parsing, the typed read and a printout of what was kept, and turns each
 * possible outcome into text. The single test walks a table of JSON inputs and expected strings,
 * so accepted answers and refusal messages are checked the same way.
 */
#include "src/agent/host_answers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace remote::host_answers {
namespace {

namespace json = platform::json;

// The `answers` argument read from the interface's JSON: the checked answers in the form the agent gets them
// (question, selected labels, trimmed text), or the reader's message.
std::string read_answers(const std::string& text) {
  // Text that isn't JSON gets its own result, so a mistyped case can't pass for a refusal by the
  // reader.
  auto value = json::parse_value(text);
  if (!value) return "not json";
  // Reading into an optional lets a JSON null succeed as an empty value, which is printed as
  // "none" below.
  auto r = json::read<std::optional<QuestionAnswers>>(json::Node::from(*value));
  if (!r) return "error: " + r.error().message;
  if (!*r) return "none";
  std::string out;
  // Each label ends in ";" and each answer in "|", so blank labels and empty texts stay visible:
  // question q1 with "Yes" and no text prints as q1[Yes;]|.
  for (const auto& a : (*r)->items()) {
    out += a.question().text() + "[";
    for (const auto& l : a.selected()) out += l.text() + ";";
    out += "]" + a.text() + "|";
  }
  return out;
}

TEST(QuestionAnswers, ReadFromTheInterface) {
  // An ID of 256 bytes is the longest accepted one; the case that adds one more "q" is refused.
  const std::string id256(256, 'q');
  const std::pair<std::string, std::string> cases[] = {
      {"null", "none"},
      {R"([{"question":"q1","selected":["Yes"]}])", "q1[Yes;]|"},
      {R"([{"question":"q1","text":"  typed  ","other":1}])", "q1[]typed|"},
      {R"([{"question":"q1","selected":["A","a"," "],"text":" x "},{"question":"q2","text":"y"}])",
       "q1[A;a; ;]x|q2[]y|"},
      {R"([["q1",["Yes"],"t"],["q2",[],"u"],["q3"," "]])", "error: invalid type: string \" \", expected a sequence"},
      {R"([["q1",["Yes"]]])", "q1[Yes;]|"},
      {R"([["q1"]])", "error: Question q1 has no answer. Pick an option, type an answer or skip."},
      {R"([])", "error: Answer the questions or skip them."},
      {R"({"question":"q1"})", "error: invalid type: map, expected a sequence"},
      {R"([{"selected":["a"]}])", "error: missing field `question`"},
      {R"([{"question":"q1","text":" \t "}])",
       "error: Question q1 has no answer. Pick an option, type an answer or skip."},
      {R"([{"question":"q 1","selected":["a","a"]}])", "error: Question q 1 has an option chosen twice."},
      {R"([{"question":"q1","selected":[""]}])", "error: An option has no label."},
      {R"([{"question":"q1","selected":null}])", "error: invalid type: null, expected a sequence"},
      {R"([{"question":"q1","selected":["a"],"text":null}])", "error: invalid type: null, expected a string"},
      {R"([{"question":"q1","text":"a"},{"question":"q1","text":"b"}])", "error: A question has more than one answer."},
      {R"([{"question":"q1","text":"a"},{"question":"q1"}])",
       "error: Question q1 has no answer. Pick an option, type an answer or skip."},
      {R"([{"question":")" + id256 + R"(","text":"a"}])", id256 + "[]a|"},
      {R"([{"question":")" + id256 + R"(q","text":"a"}])", "error: \"" + id256 + "q\" isn't a valid question ID."},
      {R"([{"question":"\u00e9t\u00e9","text":"a"}])", "\xc3\xa9t\xc3\xa9[]a|"},
      // 43 ASCII bytes and 107 two-byte letters: 150 characters but 257 bytes.
      {"[{\"question\":\"" + std::string(43, 'x') +
           [] {
             // Builds 214 bytes. With the 43 before them the ID has 257, so it is refused although
             // its character count is far below 256: the limit counts bytes.
             std::string s;
             for (int i = 0; i < 107; ++i) s += "\xc3\xa9";
             return s;
           }() +
           "\",\"text\":\"a\"}]",
       "error: \"" + std::string(43, 'x') +
           [] {
             // The same letters again, since the message repeats the refused ID in full.
             std::string s;
             for (int i = 0; i < 107; ++i) s += "\xc3\xa9";
             return s;
           }() +
           "\" isn't a valid question ID."},
      {R"([{"question":"a\tb","text":"a"}])", "error: \"a\\tb\" isn't a valid question ID."},
      {R"([{"question":"","text":"a"}])", "error: \"\" isn't a valid question ID."},
  };
  // The input is printed on a mismatch, because the table's rows have no names.
  for (const auto& [text, want] : cases) EXPECT_EQ(read_answers(text), want) << text;
}

}  // namespace
}  // namespace remote::host_answers
