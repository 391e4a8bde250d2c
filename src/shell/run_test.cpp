/*
 * Checks two things the shell computes without a running app: how a 64-bit number becomes a socket
 * file name, and what the generated context says of its window, content policy and capability.
 */
#include "src/shell/run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "src/shell/app_state.hpp"

namespace {

TEST(Run, BridgeSocketNameIsAlways24CharactersOfTheUpper48Bits) {
  EXPECT_EQ(lib::bridge_socket_name(0), "bridge-000000000000.sock");
  // The low 16 bits are dropped: 0x0000123456789abc loses its last four digits, 9abc, and keeps
  // 000012345678 with the leading zeros.
  EXPECT_EQ(lib::bridge_socket_name(0x0000123456789abcULL), "bridge-000012345678.sock");
  EXPECT_EQ(lib::bridge_socket_name(0xfedcba9876543210ULL), "bridge-fedcba987654.sock");
  EXPECT_EQ(lib::bridge_socket_name(~0ULL).size(), 24u);
}

TEST(Run, ContextNamesTheMainWindowPolicyAndCapability) {
  auto c = lib::context();
  // ASSERT ends the test here, because windows[0] below must not be read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_FALSE(c.windows[0].visible);
  EXPECT_NE(c.csp.find("connect-src ipc: http://ipc.localhost;"), std::string::npos);
  EXPECT_NE(c.csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_TRUE(c.capability.allows("popout-1", "window.create"));
  EXPECT_FALSE(c.capability.allows("web-1", "window.create"));
  EXPECT_EQ(c.version, "0.108.0");
}

}  // namespace
