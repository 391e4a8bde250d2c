/*
 * Checks the limits of the tool, pattern and memory texts and the exact messages of their
 * refusals. One table drives all three types through a helper that reduces each parse result to an
 * optional refusal message. The plain is_shown_text check has its own short test.
 */
#include "src/agent/host_approvals.hpp"

#include <gtest/gtest.h>

#include "src/agent/memory_call.hpp"

namespace remote::host_approvals {
namespace {

// Repeats a piece n times, so n is the character count even when the piece is a two-byte letter:
// 200 of those make 400 bytes.
std::string rep(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The checked texts count characters, refuse control characters and keep what they accept untrimmed.
TEST(CheckedTexts, AcceptAndRefuse) {
  struct Case {
    const char* type;
    std::string text;
    bool accepted;
  };
  // Returns the refusal message, or nothing when the text was accepted. A type name other than
  // "tool" or "pattern" is checked as a memory.
  auto check = [](const Case& c) -> std::optional<std::string> {
    std::string type = c.type;
    // A generic lambda, because each parse returns a result of a different type.
    auto keep = [&](auto r) -> std::optional<std::string> {
      if (!r) return r.error();
      // Compares with the untouched input, so a type that trimmed " x " would fail here.
      EXPECT_EQ(r->text(), c.text);
      return std::nullopt;
    };
    if (type == "tool") return keep(ApprovalTool::parse(c.text));
    if (type == "pattern") return keep(ApprovalPattern::parse(c.text));
    return keep(memory_call::MemoryText::parse(c.text));
  };
  const Case cases[] = {
      {"tool", "", true},
      {"tool", rep(200, "t"), true},
      {"tool", rep(201, "t"), false},
      {"tool", rep(200, "\xc3\xa9"), true},
      {"tool", "a\tb", false},
      {"tool", "  ", true},
      {"pattern", " x ", true},
      {"pattern", "   ", false},
      {"pattern", "", false},
      {"pattern", rep(4000, "p"), true},
      {"pattern", rep(4001, "p"), false},
      {"pattern", rep(4000, "\xc3\xa9"), true},
      {"pattern", "a\x7f", false},
      {"pattern", "a\xc2\x85", false},
      {"memory", "tab\there\nline\r\n", true},
      {"memory", "a\x1b", false},
      {"memory", "a\x7f", false},
      {"memory", "a\xc2\x85", false},
      {"memory", rep(500, "m"), true},
      {"memory", rep(501, "m"), false},
      {"memory", " \t\n\xe3\x80\x80", false},
      {"memory", "", false},
  };
  for (const auto& c : cases) {
    auto refusal = check(c);
    // Shows only the first 30 bytes, as some texts are thousands of bytes long; the full size
    // tells the boundary cases apart.
    EXPECT_EQ(!refusal, c.accepted) << c.type << " " << c.text.substr(0, 30) << " (" << c.text.size() << " bytes)";
  }
  EXPECT_EQ(ApprovalTool::parse("a\n").error(), "An approval's tool name is too long or has control characters.");
  EXPECT_EQ(ApprovalPattern::parse("").error(), "An approval's pattern is empty, too long or has control characters.");
  EXPECT_EQ(memory_call::MemoryText::parse("").error(), "A memory has 1 to 500 characters and no control characters.");
}

TEST(CheckedTexts, ShownText) {
  // The empty text passes even a limit of 0.
  EXPECT_TRUE(is_shown_text("", 0));
  EXPECT_TRUE(is_shown_text("abc", 3));
  EXPECT_FALSE(is_shown_text("abcd", 3));
  // Two characters are well within 10, so only the control character can cause this refusal.
  EXPECT_FALSE(is_shown_text("a\x01", 10));
}

}  // namespace
}  // namespace remote::host_approvals
