// platform::secret against a real Secret Service (gnome-keyring started by keyring-session).
#include <libsecret/secret.h>

#include "platform/secret/secret.hpp"
#include "tests/keyring/keyring_fixture.hpp"

namespace platform::secret {
namespace {

// How many copies of (service, account) the Secret Service holds, locked ones included.
int copies(const std::string& service, const std::string& account) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* err = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  EXPECT_EQ(err, nullptr);
  g_clear_error(&err);
  const int n = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return n;
}

TEST(SecretStore, WritesReadsReplacesAndDeletesUnderItsServiceName) {
  const Store store("test.quarn.one");
  const Store other("test.quarn.two");
  const std::string value = "first value: ünïcode\nsecond line";

  auto missing = store.get("entry");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(*missing);
  auto removed = store.remove("entry");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);

  ASSERT_TRUE(store.set("entry", "label", value));
  EXPECT_EQ(store.get("entry").value(), value);
  ASSERT_TRUE(store.set("entry", "label", "replaced"));
  EXPECT_EQ(store.get("entry").value(), "replaced");
  EXPECT_EQ(copies("test.quarn.one", "entry"), 1);
  EXPECT_FALSE(other.get("entry").value());
  EXPECT_FALSE(store.get("entry2").value());

  EXPECT_TRUE(store.remove("entry").value());
  EXPECT_FALSE(store.get("entry").value());
  EXPECT_EQ(copies("test.quarn.one", "entry"), 0);
}

TEST(SecretStore, ValueThatIsNotTextIsAFailureNotAnEntry) {
  // Another client may store raw bytes under the same attributes.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("test.quarn.bytes"));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("raw"));
  SecretValue* raw = secret_value_new("\xff\xfe\x00\x01", 4, "application/octet-stream");
  GError* err = nullptr;
  ASSERT_TRUE(secret_service_store_sync(nullptr, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "raw", raw, nullptr, &err))
      << (err ? err->message : "");
  secret_value_unref(raw);
  g_hash_table_unref(attrs);

  auto got = Store("test.quarn.bytes").get("raw");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Failure::Other);
  EXPECT_EQ(got.error().message, "the stored value isn't UTF-8 text");
}

TEST(SecretStore, LockedKeyringIsReportedAsLockedAndLosesNothing) {
  const Store store("test.quarn.locked");
  ASSERT_TRUE(store.set("kept", "label", "secret-1"));
  ASSERT_TRUE(keyring_fixture::ctl("lock"));

  auto read = store.get("kept");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Failure::Locked);
  // Nothing to find, but a Secret Service may hide what a locked keyring holds: locked, never absent.
  auto unseen = store.get("never-stored");
  EXPECT_FALSE(unseen);
  if (!unseen) {
    EXPECT_EQ(unseen.error().kind, Failure::Locked);
    EXPECT_EQ(unseen.error().message, "the keyring is locked");
  }
  auto unseen_removed = store.remove("never-stored");
  EXPECT_FALSE(unseen_removed);
  if (!unseen_removed) {
    EXPECT_EQ(unseen_removed.error().kind, Failure::Locked);
  }
  auto replaced = store.set("kept", "label", "secret-2");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind, Failure::Locked);
  auto created = store.set("new", "label", "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, Failure::Locked);
  auto removed = store.remove("kept");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, Failure::Locked);

  ASSERT_TRUE(keyring_fixture::ctl("restart"));
  EXPECT_EQ(store.get("kept").value(), "secret-1");
  EXPECT_FALSE(store.get("new").value());
  EXPECT_TRUE(store.remove("kept").value());
}

// A second keyring besides "login" (the default one), made fresh for each test.
class TwoKeyrings : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "second-keyring";
  void SetUp() override {
    second = keyring_fixture::create_collection("second", kPassword);
    ASSERT_FALSE(second.empty());
  }
  void TearDown() override {
    if (keyring_fixture::is_locked(keyring_fixture::kLogin)) {
      EXPECT_TRUE(keyring_fixture::ctl("restart"));
    }
    if (!second.empty()) {
      EXPECT_TRUE(keyring_fixture::delete_collection(second));
    }
  }
  // Both keyrings unlocked again; a restart brings back "login" only.
  void unlock_all() {
    if (keyring_fixture::is_locked(keyring_fixture::kLogin)) {
      ASSERT_TRUE(keyring_fixture::ctl("restart"));
    }
    ASSERT_TRUE(keyring_fixture::unlock(second, kPassword));
  }
  std::string second;
};

// An entry another client (or an earlier default keyring) put in the second keyring is read and replaced there,
// and a locked holder refuses both; the default keyring never gets a copy of its own.
TEST_F(TwoKeyrings, EntryLivingInAnotherKeyringStaysTheOnlyCopy) {
  struct Case {
    const char* account;
    bool lock_holder;
    bool lock_default;
  };
  const Case cases[] = {
      {"both-unlocked", false, false},
      {"default-locked", false, true},
      {"holder-locked", true, false},
      {"both-locked", true, true},
  };
  const std::string service = "test.quarn.elsewhere";
  const Store store(service);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    ASSERT_TRUE(keyring_fixture::store_in(second, service, c.account, "old"));
    if (c.lock_holder) {
      ASSERT_TRUE(keyring_fixture::lock(second));
    }
    if (c.lock_default) {
      ASSERT_TRUE(keyring_fixture::ctl("lock"));
    }

    auto read = store.get(c.account);
    auto replaced = store.set(c.account, "label", "new");
    if (c.lock_holder) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, Failure::Locked);
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error().kind, Failure::Locked);
      EXPECT_EQ(replaced.error().message, "the keyring is locked");
    } else {
      EXPECT_EQ(read.value(), "old");
      EXPECT_TRUE(replaced) << replaced.error().message;
    }
    EXPECT_EQ(keyring_fixture::holders(service, c.account), std::vector<std::string>{second});

    unlock_all();
    EXPECT_EQ(store.get(c.account).value(), c.lock_holder ? "old" : "new");
    EXPECT_EQ(keyring_fixture::holders(service, c.account), std::vector<std::string>{second});
    EXPECT_TRUE(store.remove(c.account).value());
  }
}

// Only the keyring that holds an entry, or the default one a new entry goes to, decides: another locked keyring
// that shows it holds no copy doesn't block the entry.
TEST_F(TwoKeyrings, LockedKeyringWithoutTheEntryBlocksNothing) {
  const Store store("test.quarn.unrelated");
  ASSERT_TRUE(keyring_fixture::lock(second));
  auto missing = store.get("entry");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(store.set("entry", "label", "v"));
  EXPECT_EQ(keyring_fixture::holders("test.quarn.unrelated", "entry"),
            std::vector<std::string>{keyring_fixture::kLogin});
  EXPECT_TRUE(store.remove("entry").value());
}

}  // namespace
}  // namespace platform::secret
