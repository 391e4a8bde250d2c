// The account's secret-store entries, the session key and the device key against a real Secret Service
// (gnome-keyring started by keyring-session).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "src/account/auth/auth.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/account/device_key.hpp"
#include "src/account/session_key.hpp"
#include "tests/keyring/keyring_fixture.hpp"

namespace {

namespace base = platform::base;
namespace keychain = auth::keychain;
namespace fs = std::filesystem;

// Flattens the keychain's two-level result. A failed read is recorded as a test failure and then
// returned as nullopt, so a check that expects nullopt can't pass quietly on an error.
std::optional<std::string> stored(std::string_view name) {
  auto v = keychain::get(name);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : std::nullopt;
}

// Runs the command through the shell and returns its stdout, read in chunks of up to 512 bytes
// until end of file. Stderr is not captured and the exit status is dropped, so callers judge a
// command by its output.
std::string run(const std::string& command) {
  FILE* f = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

class Keyring : public ::testing::Test {
 protected:
  // The tests share one keyring, so each starts by clearing it. forget() leaves the device key in
  // place, which is why that entry needs its own removal.
  void SetUp() override {
    auth::forget();
    keychain::remove(keychain::kDeviceKey);
  }
};

TEST_F(Keyring, EntriesAreWrittenReadAndDeleted) {
  EXPECT_EQ(stored("desktop-session"), std::nullopt);
  keychain::remove("desktop-session");  // deleting what isn't there is silent
  ASSERT_TRUE(keychain::set("desktop-session", "v1"));
  EXPECT_EQ(stored("desktop-session"), "v1");
  ASSERT_TRUE(keychain::set("desktop-session", "v2"));
  EXPECT_EQ(stored("desktop-session"), "v2");
  keychain::remove("desktop-session");
  EXPECT_EQ(stored("desktop-session"), std::nullopt);
}

TEST_F(Keyring, StoreDesktopWritesOnlyDesktopSessions) {
  // A legacy credential must leave the desktop entry absent, even though it carries a refresh
  // token.
  auth::store_desktop(auth::credential::Credential::Legacy{"", "idp-refresh", 0});
  EXPECT_EQ(stored("desktop-session"), std::nullopt);
  auth::store_desktop(auth::credential::Credential::Desktop{"sess_1", "access", 5, "refresh_1", true});
  // The access token and the number 5 are missing from the JSON: only the session id, the refresh
  // token and the key binding are persisted.
  EXPECT_EQ(stored("desktop-session"), R"({"session_id":"sess_1","refresh_token":"refresh_1","bound_to_key":true})");
}

TEST_F(Keyring, ForgetDeletesCredentialsButKeepsTheDeviceKey) {
  auth::forget();  // with nothing stored it completes silently
  for (auto name : {"desktop-session", "workos-refresh-token", "personal-access-token", "ssh-device-key"}) {
    ASSERT_TRUE(keychain::set(name, "value"));
  }
  // install() fills both the cache and the dpop-session-key entry, so the forget() below has both
  // to clear.
  ASSERT_TRUE(session_key::install(session_key::fresh()));
  auth::forget();
  for (auto name : {"dpop-session-key", "desktop-session", "workos-refresh-token", "personal-access-token"}) {
    EXPECT_EQ(stored(name), std::nullopt) << name;
  }
  EXPECT_EQ(stored("ssh-device-key"), "value");
  EXPECT_EQ(session_key::cached(), nullptr);
  // A missing key is a success holding nullptr, distinct from the error given when the store can't
  // be read.
  auto after = session_key::current();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, nullptr);
}

TEST_F(Keyring, SessionKeyIsReadOnceAndCachedOnlyWhenFound) {
  auto none = session_key::current();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, nullptr);

  // Nothing was cached: a key stored afterwards is found by the next call.
  const auto fresh = session_key::fresh();
  // Base64 turns 32 bytes into 11 groups of 4 characters, the last one padded, which gives 44.
  EXPECT_EQ(fresh.encoded.size(), 44u);
  ASSERT_TRUE(keychain::set("dpop-session-key", fresh.encoded));
  auto loaded = session_key::current();
  // Both levels need checking: the read must succeed, and the pointer inside it must not be null.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->signer().public_point(), fresh.key->signer().public_point());

  // Once loaded the key is kept even when the entry changes behind the program's back.
  ASSERT_TRUE(keychain::set("dpop-session-key", "garbage"));
  // This compares pointers, so it proves that the same cached object came back and the garbage
  // entry was not parsed.
  EXPECT_EQ(session_key::current().value(), *loaded);

  // Installing replaces the cached key and overwrites the garbage entry, so memory and store agree
  // again.
  const auto next = session_key::fresh();
  auto installed = session_key::install(next);
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, next.key);
  EXPECT_EQ(session_key::current().value(), next.key);
  EXPECT_EQ(stored("dpop-session-key"), next.encoded);
}

TEST_F(Keyring, UnreadableSessionKeyFailsEveryTimeAndStaysStored) {
  const std::string order =
      base::hex_decode("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551").value();
  // The values cover text that isn't base64, 32 zero bytes, a number equal to the order itself,
  // and valid base64 of only five bytes.
  for (const std::string& value :
       {std::string("not base64!"), base::base64_encode(std::string(32, '\0')), base::base64_encode(order),
        base::base64_encode("short"), std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")}) {
    SCOPED_TRACE(value);
    // Without this a key cached earlier would be returned and the bad entry never read.
    session_key::forget_cached();
    ASSERT_TRUE(keychain::set("dpop-session-key", value));
    // The second attempt shows that the first neither cached a result nor turned the bad entry
    // into a missing one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto key = session_key::current();
      ASSERT_FALSE(key);
      EXPECT_TRUE(key.error().starts_with("The saved session key is unreadable: ")) << key.error();
    }
    EXPECT_EQ(stored("dpop-session-key"), value);
    EXPECT_EQ(session_key::cached(), nullptr);
  }
}

TEST_F(Keyring, DeviceKeyIsMadeOnceAndReadByOpensshTools) {
  // The public key's comment ends in this name, so fixing it makes the expected lines below the
  // same on every machine.
  setenv("COMPUTERNAME", "test-bench", 1);
  auto first = device_key::load_or_create();
  ASSERT_TRUE(first) << first.error();
  auto again = device_key::load_or_create();
  ASSERT_TRUE(again) << again.error();
  const std::string line = device_key::public_key(*first).value();
  EXPECT_EQ(device_key::public_key(*again).value(), line);
  EXPECT_TRUE(line.ends_with(" quarn-desktop@test-bench")) << line;

  const std::string text = stored("ssh-device-key").value();
  // mkdtemp replaces the X characters in place, so the template must be a writable string, and
  // tmpl holds the real directory name afterwards.
  std::string tmpl = (fs::temp_directory_path() / "quarn-device-key-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path file = fs::path(tmpl) / "id";
  // The temporary stream closes at the end of this statement, so the key is fully written before
  // ssh-keygen opens it.
  std::ofstream(file) << text;
  // ssh-keygen refuses a private key file that other users can read.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // With -y the public line is derived from the private key file, so a match shows that the stored
  // text holds the same key and comment.
  EXPECT_EQ(run("ssh-keygen -y -f " + file.string()), line + "\n");
  const std::string blob = platform::crypto::openssh_public_blob(first->key.public_key());
  // The -l output is the key size in bits, the fingerprint, the comment and the type; an Ed25519
  // key counts as 256 bits.
  EXPECT_EQ(run("ssh-keygen -lf " + file.string()),
            "256 " + platform::crypto::openssh_fingerprint(blob) + " quarn-desktop@test-bench (ED25519)\n");
  fs::remove_all(tmpl);
  unsetenv("COMPUTERNAME");
}

TEST_F(Keyring, ConcurrentFirstCallsMakeOneKey) {
  // The vector gets its full size before any thread starts, so the captured references stay valid
  // and each thread writes only its own element.
  std::vector<std::string> lines(6);
  std::vector<std::thread> threads;
  for (auto& line : lines) {
    threads.emplace_back([&line] {
      auto key = device_key::load_or_create();
      // Errors are kept as text rather than asserted in the thread, so one failing call shows up
      // as a differing line after the joins.
      line = key ? device_key::public_key(*key).value() : "failed: " + key.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& line : lines) EXPECT_EQ(line, lines[0]);
  // The callers agreeing is not enough: the entry left in the keyring must be that same key, or
  // the next start would load another one.
  auto kept = ssh::parse_key(stored("ssh-device-key").value());
  ASSERT_TRUE(kept);
  EXPECT_EQ(device_key::public_key(*kept).value(), lines[0]);
}

TEST_F(Keyring, CorruptDeviceKeyIsNeverReplaced) {
  ASSERT_TRUE(keychain::set("ssh-device-key", "not a key"));
  // A second failure with the same text shows that the first call did not put a new key over the
  // corrupt entry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto key = device_key::load_or_create();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("Stored SSH key is unreadable: ")) << key.error();
  }
  EXPECT_EQ(stored("ssh-device-key"), "not a key");
}

// Last in the file: it locks the keyring and ends with it restarted (unlocked).
TEST_F(Keyring, LockedKeyringIsUnavailableAndLosesNothing) {
  const std::string locked = "Keychain unavailable: the keyring is locked";
  auto device = device_key::load_or_create();
  ASSERT_TRUE(device);
  const std::string line = device_key::public_key(*device).value();
  const auto fresh = session_key::fresh();
  ASSERT_TRUE(session_key::install(fresh));
  // With the key still cached, current() would succeed without touching the locked keyring.
  session_key::forget_cached();
  const auth::credential::Credential session = auth::credential::Credential::Desktop{"sess_9", "a", 1, "r_9", false};
  auth::store_desktop(session);
  // The exact stored text is kept so that it can be compared after the restart.
  const std::string stored_session = stored("desktop-session").value();

  ASSERT_TRUE(keyring_fixture::ctl("lock"));
  auto read = keychain::get("desktop-session");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), locked);
  auto key = session_key::current();  // not "no key", which would start a new sign-in
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), locked);
  auto again = device_key::load_or_create();  // not "no key", which would make a second one
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), locked);
  auto written = keychain::set("workos-refresh-token", "t");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), locked);
  ::testing::internal::CaptureStderr();
  // A different session id is used so that, had this write got through, the comparison after the
  // restart would show it.
  auth::store_desktop(auth::credential::Credential::Desktop{"sess_10", "a", 1, "r_10", true});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "desktop session kept in memory only: " + locked + "\n");
  auth::forget();  // deletes nothing it cannot reach, and returns

  ASSERT_TRUE(keyring_fixture::ctl("restart"));
  EXPECT_EQ(device_key::public_key(device_key::load_or_create().value()).value(), line);
  // forget() has also emptied the cache, so this key has to come from the reopened keyring.
  EXPECT_EQ(session_key::current().value()->signer().public_point(), fresh.key->signer().public_point());
  // Unchanged text proves two things: sess_10 did not overwrite sess_9, and forget() did not
  // delete it while locked.
  EXPECT_EQ(stored("desktop-session"), stored_session);
  // The write refused while locked must not have been queued and applied after unlocking.
  EXPECT_EQ(stored("workos-refresh-token"), std::nullopt);
}

}  // namespace
