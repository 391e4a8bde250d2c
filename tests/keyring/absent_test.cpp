// The secret store's failures when no Secret Service is on the bus (keyring-session --no-service).
#include <gtest/gtest.h>

#include "platform/secret/secret.hpp"
#include "src/account/auth/auth.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/account/device_key.hpp"
#include "src/account/session_key.hpp"

namespace {

namespace keychain = auth::keychain;

// Opening the store reports nothing by itself; the missing service shows up in the result of each
// get, set and remove, always as the same failure kind.
TEST(NoSecretService, StoreReportsItUnavailable) {
  const platform::secret::Store store("test.quarn.absent");
  auto got = store.get("x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, platform::secret::Failure::Unavailable);
  EXPECT_FALSE(got.error().message.empty());
  auto set = store.set("x", "label", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, platform::secret::Failure::Unavailable);
  auto removed = store.remove("x");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, platform::secret::Failure::Unavailable);
}

TEST(NoSecretService, EveryCallerGetsTheSecretStoreTexts) {
  auto read = keychain::get("desktop-session");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Couldn't read the Keychain: ")) << read.error();
  // A message longer than its prefix proves that the store's own reason was appended.
  EXPECT_GT(read.error().size(), std::string("Couldn't read the Keychain: ").size());
  auto written = keychain::set("desktop-session", "v");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Couldn't save to the Keychain: ")) << written.error();

  auto key = session_key::current();
  ASSERT_FALSE(key);
  // The session key's error must match the start of the keychain's read error. A longer or
  // different text fails, because substr stops at the end of the read error.
  EXPECT_EQ(key.error(), read.error().substr(0, key.error().size()));
  auto installed = session_key::install(session_key::fresh());
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Couldn't save to the Keychain: "));
  EXPECT_EQ(session_key::cached(), nullptr);  // a failed install changes nothing

  // The error is the read one, not the save one: with the lookup failed, no new key is made, since
  // one may already exist.
  auto device = device_key::load_or_create();
  ASSERT_FALSE(device);
  EXPECT_TRUE(device.error().starts_with("Couldn't read the Keychain: ")) << device.error();

  ::testing::internal::CaptureStderr();
  // This call returns no result, so the captured stderr line is how the failed save becomes
  // visible.
  auth::store_desktop(auth::credential::Credential::Desktop{"s", "a", 1, "r", true});
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("desktop session kept in memory only: Couldn't save to the Keychain: ")) << line;
  EXPECT_TRUE(line.ends_with("\n"));
  auth::forget();  // deletions never fail
  keychain::remove("ssh-device-key");
}

}  // namespace
