/*
 * Checks the SSH string encoding of a forward request and the decoding of channel-open payloads,
 * with no libssh session involved. Two small helpers build the wire bytes by hand, so the expected
 * values don't come from the code under test.
 */
#include "platform/ssh/streamlocal.hpp"

#include <gtest/gtest.h>

namespace platform::ssh::streamlocal {
namespace {

// Most significant byte first: u32(7) is 00 00 00 07.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string str(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + std::string(s); }

TEST(Streamlocal, ForwardRequestCarriesThePathAsAnSshString) {
  EXPECT_EQ(forward_request_data("/home/u/.quarn/b.sock"), str("/home/u/.quarn/b.sock"));
  EXPECT_EQ(forward_request_data(""), u32(0));
}

TEST(Streamlocal, ParsesChannelOpens) {
  // The three numbers differ, so a parser that swapped two of the fields would fail the checks
  // below.
  const std::string head = u32(7) + u32(2097152) + u32(32768);
  const std::string fwd = str(kForwardedChannel) + head;
  struct Case {
    const char* what;
    std::string payload;
    bool parses;
    std::optional<std::string> path;
  } cases[] = {
      {"forwarded streamlocal", fwd + str("/tmp/x.sock") + str(""), true, "/tmp/x.sock"},
      {"path with a NUL byte kept whole", fwd + str(std::string("/a\0b", 4)) + str(""), true, std::string("/a\0b", 4)},
      {"reserved string missing", fwd + str("/tmp/x.sock"), false, std::nullopt},
      {"path cut short", fwd + u32(20) + "/tmp", false, std::nullopt},
      {"other type has no path", str("session") + head, true, std::nullopt},
      {"header cut short", str("session") + u32(7), false, std::nullopt},
      {"empty", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto open = parse_channel_open(c.payload);
    // ASSERT leaves the test on a mismatch, so the code below dereferences only an open that was
    // expected to parse.
    ASSERT_EQ(open.has_value(), c.parses);
    if (!open) continue;
    EXPECT_EQ(open->socket_path, c.path);
    EXPECT_EQ(open->sender, 7u);
    EXPECT_EQ(open->window, 2097152u);
    EXPECT_EQ(open->max_packet, 32768u);
  }
}

TEST(Streamlocal, NoOpenOutsideLibsshHandler) { EXPECT_EQ(current_channel_open(), nullptr); }

}  // namespace
}  // namespace platform::ssh::streamlocal
