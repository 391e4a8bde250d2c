/*
 * Tests reading, checking and capturing of error reports against a recorder that takes the place
 * of the analytics client. The helpers build report text, read() turns it into a request, and
 * telemetry_exception sends the result through a really installed pipeline. Reading refusals and
 * content refusals are tested apart, because they come from different steps with different
 * messages.
 */
#include "src/telemetry/javascript.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"

namespace telemetry::javascript {
namespace {

// The identity is shared by the whole process, so it is reset on both sides of each test: one
// test's user must not appear in another's events.
class ExceptionReport : public ::testing::Test {
 protected:
  void SetUp() override { identity::reset(); }
  void TearDown() override { identity::reset(); }
  // The epoch is read at the moment of the call, so a test changes the identity first and opens
  // afterwards. A failed assertion here leaves only this helper, not the calling test.
  void open() { ASSERT_TRUE(pipeline::install(recorder, platform::base::now_ms() + 60'000, identity::EPOCH.load())); }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Runs the typed reading alone. A report with "assets/a.mjs" reads well here and is refused only
// later, by telemetry_exception.
json::Read<ExceptionRequest> read(const std::string& text) {
  auto value = json::Value::parse(text);
  return json::read<ExceptionRequest>(json::Node::from(value));
}

// Without a chunk the key is left out altogether, not written as null. The texts are pasted in
// unescaped, so they must hold no quote or backslash.
std::string frame(const std::string& filename, const std::string& chunk = "") {
  std::string f = R"({"filename":")" + filename + R"(","lineno":1,"colno":2)";
  if (!chunk.empty()) f += R"(,"chunk_id":")" + chunk + "\"";
  return f + "}";
}

// Joins the frames with commas but adds no brackets; the caller supplies them.
std::string frames(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + frame("assets/index-4f2a.js");
  return out;
}

TEST_F(ExceptionReport, Checks) {
  // 60 + 4 characters make exactly 64, with upper case, lower case, a digit and a trailing hyphen
  // in one identifier.
  const std::string hex16 = "0123456789abcdef", hex64 = std::string(60, 'A') + "-f0-";
  const std::string long_name = "assets/" + std::string(150, 'a') + ".js";  // 160 characters
  // Limits are tested on both sides: 25 and 26 frames, 160 and 161 characters of path, 16 and 15
  // or 64 and 65 characters of identifier. The chunk ending in "g" has a valid length of 16, so
  // only its last character can refuse it.
  struct Case {
    std::string request;
    bool ok;
  } cases[] = {
      {R"({"frames":[]})", true},
      {R"({"frames":[)" + frames(25) + "]}", true},
      {R"({"frames":[)" + frames(26) + "]}", false},
      {R"({"frames":[)" + frame("assets/a.js") + "]}", true},
      {R"({"frames":[)" + frame(long_name) + "]}", true},
      {R"({"frames":[)" + frame("assets/" + std::string(151, 'a') + ".js") + "]}", false},
      {R"({"frames":[)" + frame("/assets/a.js") + "]}", false},
      {R"({"frames":[)" + frame("src/a.js") + "]}", false},
      {R"({"frames":[)" + frame("assets/a.mjs") + "]}", false},
      {R"({"frames":[)" + frame("assets/a..b.js") + "]}", false},
      {R"({"frames":[)" + frame("assets/../a.js") + "]}", false},
      {R"({"frames":[)" + frame("assets/a b.js") + "]}", false},
      {R"({"frames":[)" + frame("assets/a.js?x=1") + "]}", false},
      {R"({"frames":[)" + frame("assets/\u00e9.js") + "]}", false},
      {R"({"frames":[)" + frame("assets/a.js", hex16) + "]}", true},
      {R"({"frames":[)" + frame("assets/a.js", hex64) + "]}", true},
      {R"({"frames":[)" + frame("assets/a.js", hex16.substr(1)) + "]}", false},
      {R"({"frames":[)" + frame("assets/a.js", hex64 + "0") + "]}", false},
      {R"({"frames":[)" + frame("assets/a.js", "0123456789abcdeg") + "]}", false},
      {R"({"frames":[],"release_id":")" + hex16 + "\"}", true},
      {R"({"frames":[],"release_id":")" + hex16.substr(1) + "\"}", false},
      {R"({"frames":[],"release_id":null})", true},
      // A later bad frame fails the whole report.
      {R"({"frames":[)" + frame("assets/a.js") + "," + frame("assets/a.mjs") + "]}", false},
  };
  open();
  for (const Case& c : cases) {
    // All cases share one recorder, so it is emptied first; otherwise the counts below would
    // include earlier cases.
    recorder->clear();
    auto request = read(c.request);
    // Each case must get through reading, so that a refusal below can only come from the content
    // checks.
    ASSERT_TRUE(request) << c.request << ": " << request.error().message;
    auto answer = telemetry_exception(*request);
    if (c.ok) {
      EXPECT_TRUE(answer) << c.request;
      EXPECT_EQ(recorder->events().size(), 2u) << c.request;  // the exception and client_error
    } else {
      // Compared with the literal text and not the constant, so a changed wording is noticed.
      EXPECT_EQ(answer.error(), "Invalid exception frames") << c.request;
      EXPECT_TRUE(recorder->events().empty()) << c.request;
    }
  }
}

// The messages are compared whole, including the wording that depends on the number of fields: two
// are joined by "or", four follow "one of". No pipeline is opened, since reading alone decides.
TEST_F(ExceptionReport, ReadingRefusals) {
  struct Case {
    std::string request;
    std::string want;
  } cases[] = {
      {R"({})", "missing field `frames`"},
      {R"({"frames":[],"message":"boom"})", "unknown field `message`, expected `frames` or `release_id`"},
      {R"({"frames":[{"filename":"assets/a.js","lineno":1,"colno":2,"abs_path":"/home/me"}]})",
       "unknown field `abs_path`, expected one of `filename`, `lineno`, `colno`, `chunk_id`"},
      {R"({"frames":[{"filename":"assets/a.js","lineno":-1,"colno":2}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"frames":[{"filename":"assets/a.js","colno":2}]})", "missing field `lineno`"},
      {R"({"frames":{}})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = read(c.request);
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error().message, c.want) << c.request;
  }
  // Both records may come as arrays of their values in order.
  auto positional = read(R"([[["assets/a.js",3,4,null]],"0123456789abcdef"])");
  // The 4 stands third in the inner array and must arrive as the column; a reordered frame table
  // would show up here.
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->frames.at(0).colno, 4u);
  EXPECT_EQ(positional->release_id, "0123456789abcdef");
}

TEST_F(ExceptionReport, CapturedEventShape) {
  // Identified before open(), so that the pipeline is installed under the epoch of this identity.
  identity::identify(json::Value::parse(R"({"user":{"id":"usr_5"},"organization":{"id":"org_6"}})"));
  open();
  auto request = read(R"({"frames":[)" + frame("assets/b.js", "0123456789ABCDEF") + "," + frame("assets/c.js") +
                      R"(],"release_id":"fedcba9876543210"})");
  ASSERT_TRUE(request);
  ASSERT_TRUE(telemetry_exception(*request));
  auto got = recorder->events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name(), "$exception");
  EXPECT_EQ(got[0].distinct_id(), "usr_5");
  // Keys come out in byte order, not in order of insertion: "$release_id" is inserted after
  // "organization_id" but printed before it. The second frame has no chunk and still shows the
  // key, as null.
  EXPECT_EQ(json::dump(got[0].properties()),
            R"({"$exception_list":[{"stacktrace":{"frames":[)"
            R"({"chunk_id":"0123456789ABCDEF","colno":2,"filename":"assets/b.js","in_app":true,"lineno":1,)"
            R"("platform":"javascript"},)"
            R"({"chunk_id":null,"colno":2,"filename":"assets/c.js","in_app":true,"lineno":1,)"
            R"("platform":"javascript"}],"type":"raw"},"type":"Error","value":"Unexpected Quarn error"}],)"
            R"("$release_id":"fedcba9876543210","organization_id":"org_6"})");
  EXPECT_EQ(got[1].name(), "desktop.client_error");
  // telemetry_exception passes no fields of its own for this event, so the organization is added
  // by the recording.
  EXPECT_EQ(json::dump(got[1].properties()), R"({"organization_id":"org_6"})");

  // Anonymous, with an empty stack.
  identity::reset();
  // Opened again with the epoch that holds after the reset.
  open();
  recorder->clear();
  ASSERT_TRUE(telemetry_exception(*read(R"({"frames":[]})")));
  got = recorder->events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].distinct_id(), std::nullopt);
  // An empty stack must stay an empty array and not become null.
  EXPECT_EQ(got[0].properties()["$exception_list"][0]["stacktrace"]["frames"], json::Value::array());
}

// Covers both ways of being off: before this test has opened a pipeline, and after one was opened
// and closed. The caller gets success both times. The recorder is never cleared, so the last check
// speaks for both calls.
TEST_F(ExceptionReport, TelemetryOffCapturesNothing) {
  auto request = read(R"({"frames":[)" + frame("assets/a.js") + "]}");
  ASSERT_TRUE(request);
  EXPECT_TRUE(telemetry_exception(*request));
  open();
  pipeline::close();
  EXPECT_TRUE(telemetry_exception(*request));
  EXPECT_TRUE(recorder->events().empty());
}

}  // namespace
}  // namespace telemetry::javascript
