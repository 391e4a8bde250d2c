// The secret store against a Secret Service that shows nothing of a locked collection
// (tests/fixtures/desktop/hiding-secret-service): what the locked keyring holds must read as locked, never absent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/secret/secret.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/account/device_key.hpp"

namespace {

namespace secret = platform::secret;

// Sends one Lock or Unlock call for the login collection and waits for the reply. True means the
// service answered with the expected reply type; the reply's contents aren't examined.
bool set_locked(bool locked) {
  const char* paths[] = {"/org/freedesktop/secrets/collection/login"};
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (conn == nullptr) return false;
  // The argument tuple is a floating GVariant that the call takes over, so only the connection and
  // the reply are released here.
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", locked ? "Lock" : "Unlock",
                                                g_variant_new("(@ao)", g_variant_new_objv(paths, 1)),
                                                G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(conn);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

TEST(HidingSecretService, EntryOfALockedKeyringIsLockedNotAbsent) {
  const secret::Store store("test.quarn.hidden");
  ASSERT_TRUE(store.set("kept", "label", "secret-1"));
  ASSERT_TRUE(set_locked(true));

  auto read = store.get("kept");
  // The checks up to the unlock are EXPECTs: an ASSERT would leave the test at once, with the
  // keyring still locked for the next one. That is also why each error is read only inside an if.
  EXPECT_FALSE(read);
  if (!read) {
    EXPECT_EQ(read.error().kind, secret::Failure::Locked);
    EXPECT_EQ(read.error().message, "the keyring is locked");
  }
  auto replaced = store.set("kept", "label", "secret-2");
  EXPECT_FALSE(replaced);
  auto removed = store.remove("kept");
  EXPECT_FALSE(removed);
  if (!removed) {
    EXPECT_EQ(removed.error().kind, secret::Failure::Locked);
  }

  ASSERT_TRUE(set_locked(false));
  // Still the first value: neither the refused set nor the refused remove changed the entry.
  EXPECT_EQ(store.get("kept").value(), "secret-1");
  EXPECT_TRUE(store.remove("kept").value());
}

// The member's identity: a locked keyring must not make the device key look absent, or a new one would be made.
TEST(HidingSecretService, DeviceKeyOfALockedKeyringIsKept) {
  auto made = device_key::load_or_create();
  ASSERT_TRUE(made) << made.error();
  // Taken before the lock and compared at the end, where a newly made key would give a different
  // line.
  const std::string line = device_key::public_key(*made).value();
  ASSERT_TRUE(set_locked(true));
  auto read = auth::keychain::get(auth::keychain::kDeviceKey);
  // Only a successful read with an empty optional means "absent"; an error is the wanted outcome.
  EXPECT_FALSE(read && !*read) << "the stored device key reads as absent";
  if (!read) {
    EXPECT_EQ(read.error(), "Keychain unavailable: the keyring is locked");
  }
  auto again = device_key::load_or_create();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Keychain unavailable: the keyring is locked");
  ASSERT_TRUE(set_locked(false));
  EXPECT_EQ(device_key::public_key(device_key::load_or_create().value()).value(), line);
  auth::keychain::remove(auth::keychain::kDeviceKey);
}

}  // namespace
