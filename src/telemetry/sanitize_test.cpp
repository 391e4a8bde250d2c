/*
 * Feeds the sanitizer reports that mix allowed and private content and compares what is left. The
 * filename cases cover the path cut alone, the symbols case covers the key and value rules, and
 * the last test covers the whole exception list with its frame limit.
 */
#include "src/telemetry/sanitize.hpp"

#include <gtest/gtest.h>

namespace telemetry::sanitize {
namespace {

TEST(TelemetrySanitize, FilenameKeepsScriptPathsAndOtherwiseTheLastPart) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "assets/../etc/passwd" has the right beginning but loses it because of the "..", and a text
  // that ends in a separator leaves nothing.
  for (const Case& c : {Case{"assets/index-abc.js", "assets/index-abc.js"}, Case{"assets/../etc/passwd", "passwd"},
                        Case{"/home/me/src/main.cpp", "main.cpp"}, Case{"C:\\Users\\me\\a.cpp", "a.cpp"},
                        Case{"plain.cpp", "plain.cpp"}, Case{"dir/", ""}})
    EXPECT_EQ(filename(c.in), c.out) << c.in;
}

TEST(TelemetrySanitize, SymbolsKeepOnlyAllowedKeysWithSafeValues) {
  // Each dropped key fails for its own reason: abs_path and vars are in no list, colno is
  // negative, inline is a text, chunk_id is null, platform has a space, and module is longer than
  // the 160 characters of a path.
  const json::Value frame = {{"function", "ns::f<int>"},
                             {"abs_path", "/home/me/secret/x.js"},
                             {"filename", "/home/me/x.js"},
                             {"lineno", 3},
                             {"colno", -1},
                             {"in_app", true},
                             {"inline", "yes"},
                             {"chunk_id", nullptr},
                             {"platform", "native code"},
                             {"instruction_addr", "0x7f00"},
                             {"module", std::string(200, 'm')},
                             {"image_size", 4096},
                             {"vars", {{"password", "x"}}}};
  EXPECT_EQ(symbols(frame), (json::Value{{"function", "ns::f<int>"},
                                         {"filename", "x.js"},
                                         {"lineno", 3},
                                         {"in_app", true},
                                         {"instruction_addr", "0x7f00"},
                                         {"image_size", 4096}}));
  EXPECT_EQ(symbols(json::Value("frame")), json::Value::object());
  // One character over the limit of 240 drops the key but still gives an object.
  EXPECT_EQ(symbols(json::Value{{"function", std::string(241, 'f')}}), json::Value::object());
}

TEST(TelemetrySanitize, ExceptionsKeepTheFirstInOurWordsWithFortyFrames) {
  json::Value frames = json::Value::array();
  // The line number is the frame's index, so the check on frame 39 below shows that the first
  // forty were kept in order.
  for (int i = 0; i < 60; ++i) frames.push_back({{"lineno", i}, {"abs_path", "/x"}});
  const json::Value list = {{{"type", "std::runtime_error"},
                             {"value", "token abc leaked"},
                             {"stacktrace", {{"type", "raw"}, {"frames", frames}}}},
                            {{"type", "second"}},
                            {{"type", "third"}}};
  const json::Value out = exceptions(list);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["type"], "QuarnError");
  EXPECT_EQ(out[0]["value"], "Unexpected Quarn error");
  EXPECT_EQ(out[0]["stacktrace"]["type"], "raw");
  ASSERT_EQ(out[0]["stacktrace"]["frames"].size(), 40u);
  EXPECT_EQ(out[0]["stacktrace"]["frames"][39], (json::Value{{"lineno", 39}}));
  // Only type, value and stacktrace may be there.
  EXPECT_EQ(out[0].size(), 3u);

  EXPECT_EQ(exceptions(json::Value{{"type", "x"}}), json::Value::array());
  // An exception without a stack trace still gives one entry, with an empty list of frames.
  EXPECT_EQ(exceptions(json::Value::array({json::Value{{"type", "x"}}}))[0]["stacktrace"]["frames"],
            json::Value::array());
}

}  // namespace
}  // namespace telemetry::sanitize
