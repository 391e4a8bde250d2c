#pragma once
// Shared by the tests that drive the core against the fake service and the real keyring.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/rt/test_support.hpp"
#include "src/auth/keychain.hpp"

namespace service_test {

using platform::rt::test::run;

// The keyring entry's value; a read failure fails the test.
inline std::optional<std::string> stored(std::string_view name) {
  auto v = auth::keychain::get(name);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? *v : std::nullopt;
}

}  // namespace service_test
