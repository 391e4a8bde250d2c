#pragma once
// Shared by the tests that drive the core against the fake service and the real keyring, and by the dispatcher's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/assets.hpp"
#include "platform/framework/framework.hpp"
#include "platform/rt/test_support.hpp"
#include "src/account/auth/keychain.hpp"

namespace service_test {

using platform::rt::test::run;

// The application object without a loop or a display, built on first use. One per test program: later calls
// return it whatever `identifier` they pass.
inline const platform::framework::App& test_app(std::string_view identifier) {
  static platform::framework::App app = [identifier] {
    platform::framework::Context c;
    c.identifier = std::string(identifier);
    c.assets = &quarn_embedded_assets();
    return *platform::framework::App::build(std::move(c));
  }();
  return app;
}

// The keyring entry's value; a read failure fails the test.
inline std::optional<std::string> stored(std::string_view name) {
  auto v = auth::keychain::get(name);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? *v : std::nullopt;
}

}  // namespace service_test
