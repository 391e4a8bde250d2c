// The laptop clipboard operations against Debian's real xclip on an X display of their own (Xvfb): what a copy
// leaves on the clipboard is what xclip itself reads back, and reads and type listings see what another program
// copied.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/base/process.hpp"
#include "src/bridge_service/laptop_clipboard.hpp"

namespace {

namespace clip = bridge::laptop_clipboard::commands;
using platform::base::process::Command;

// What `xclip -selection clipboard -o` prints (with the target when given).
std::string xclip_out(const std::string& target = "") {
  Command c;
  c.program = "xclip";
  c.arguments = {"-selection", "clipboard"};
  if (!target.empty()) c.arguments.insert(c.arguments.end(), {"-t", target});
  c.arguments.push_back("-o");
  c.capture_output = true;
  auto r = platform::base::process::run(c);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? r->output : std::string();
}

// What xclip reads once it reads `want`, or what it read last when it never does (a guard against a hang only).
std::string xclip_reads_back(const std::string& want, const std::string& target = "") {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string got = xclip_out(target);
  while (got != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = xclip_out(target);
  }
  return got;
}

clip::Environment x11_only() {
  auto env = clip::Environment::current();
  env.wayland_display.reset();
  return env;
}

TEST(LaptopClipboardX11, ACopyIsWhatXclipReadsBack) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside tests/fixtures/desktop/gui-session";
  auto env = x11_only();
  ASSERT_EQ(clip::tool(env), clip::Tool::Xclip);
  for (const std::string& text :
       {std::string("hello"), std::string("two\nlines\n"), std::string("gr\xC3\xBC\xC3\x9F")}) {
    ASSERT_TRUE(clip::copy(text, env)) << text;
    // xclip exits once its background copy holds the text, and that copy's claim on the clipboard can reach the X
    // server a moment later: what counts is that the clipboard comes to hold exactly these bytes.
    EXPECT_EQ(xclip_reads_back(text), text);
    // Our read gives the same bytes, unchanged.
    EXPECT_EQ(clip::read("text/plain", env), text);
    EXPECT_EQ(clip::read("UTF8_STRING", env), text);
  }
  auto types = clip::targets(env);
  ASSERT_TRUE(types);
  EXPECT_NE(std::find(types->begin(), types->end(), "UTF8_STRING"), types->end());
  EXPECT_NE(std::find(types->begin(), types->end(), "TARGETS"), types->end());
}

TEST(LaptopClipboardX11, ReadsSeeAnotherProgramsCopy) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  Command other;
  other.program = "xclip";
  other.arguments = {"-selection", "clipboard", "-t", "text/html", "-i"};
  other.input = "<b>bold</b>";
  auto copied = platform::base::process::run(other);
  ASSERT_TRUE(copied && copied->success);
  // The other program's copy has landed once xclip itself reads it back.
  ASSERT_EQ(xclip_reads_back("<b>bold</b>", "text/html"), "<b>bold</b>");
  auto env = x11_only();
  EXPECT_EQ(clip::read("text/html", env), std::string("<b>bold</b>"));
  auto types = clip::targets(env);
  ASSERT_TRUE(types);
  EXPECT_NE(std::find(types->begin(), types->end(), "text/html"), types->end());
}

}  // namespace
