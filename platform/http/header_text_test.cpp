/*
 * Looks headers up in one fixed map through `printable_header`, pairing each name asked for with
 * the text expected back.
 */
#include "platform/http/header_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace platform::http {
namespace {

TEST(HeaderText, AHeaderReadAsTextIgnoresTheNamesCaseAndEmptiesAnyOtherByte) {
  const std::map<std::string, std::string> headers{
      {"x-file-name", "report.pdf"},
      {"X-Terminal-Id", "t-1"},
      {"x-tab", "a\tb"},
      {"x-high", "caf\xc3\xa9.txt"},
      {"x-one-high", std::string("a\x80")},
      {"x-delete", "a\x7f"},
      {"x-newline", "a\nb"},
      {"x-empty", ""},
  };
  // An empty `value` covers three outcomes the caller can't tell apart: a missing header, an empty
  // one and one refused for a byte. "x-file-nam" shows that a name must match in full, not as a
  // prefix.
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"x-file-name", "report.pdf"},
      {"X-FILE-NAME", "report.pdf"},
      {"x-terminal-id", "t-1"},
      {"x-tab", "a\tb"},
      {"x-high", ""},
      {"x-one-high", ""},
      {"x-delete", ""},
      {"x-newline", ""},
      {"x-empty", ""},
      {"x-missing", ""},
      {"x-file-nam", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_header(headers, c.name), c.value) << c.name;
}

}  // namespace
}  // namespace platform::http
