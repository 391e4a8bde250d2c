#include "src/account/device_key.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/base/encoding.hpp"
#include "platform/base/text.hpp"
#include "platform/crypto/ed25519.hpp"
#include "platform/crypto/hash.hpp"

namespace device_key {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;

// Runs each case with COMPUTERNAME and PATH as it says, PATH pointing at a directory whose `hostname` (when
// there is one) prints a given text; restores both afterwards.
class DeviceName : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quarn-hostname-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* p = std::getenv("PATH")) path_ = p;
    if (const char* c = std::getenv("COMPUTERNAME")) computername_ = c;
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    if (computername_) {
      setenv("COMPUTERNAME", computername_->c_str(), 1);
    } else {
      unsetenv("COMPUTERNAME");
    }
    fs::remove_all(dir_);
  }
  void fake_hostname(const std::optional<std::string>& output) {
    fs::remove(dir_ / "hostname");
    if (output) {
      std::ofstream(dir_ / "hostname") << "#!/bin/sh\nprintf '%s' '" << *output << "'\necho oops >&2\nexit 3\n";
      fs::permissions(dir_ / "hostname", fs::perms::owner_all);
    }
    setenv("PATH", dir_.c_str(), 1);
  }

  fs::path dir_;
  std::string path_;
  std::optional<std::string> computername_;
};

TEST_F(DeviceName, ComesFromComputernameHostnameOrTheDefault) {
  const std::string hundred(100, 'n');
  std::string multibyte;
  for (int i = 0; i < 80; ++i) multibyte += "é";
  struct Case {
    std::string name;
    std::optional<std::string> computername;
    std::optional<std::string> hostname;  // nothing: no `hostname` program
    std::string expected;
  };
  const Case cases[] = {
      {"computername wins", "DESK-1", "other", "DESK-1"},
      {"computername untrimmed", " DESK 1 ", "other", " DESK 1 "},
      {"empty computername", "", "other", ""},
      {"hostname trimmed", std::nullopt, "  workbench \n", "workbench"},
      {"hostname only white space", std::nullopt, " \n\t", "Computer"},
      {"hostname missing", std::nullopt, std::nullopt, "Computer"},
      {"hostname not UTF-8", std::nullopt, "caf\xe9", "Computer"},
      {"computername not UTF-8", "caf\xe9", "from-hostname", "from-hostname"},
      {"cut to 80", hundred, std::nullopt, hundred.substr(0, 80)},
      {"80 multibyte characters", std::nullopt, multibyte + "\n", multibyte},
      {"81 multibyte characters", multibyte + "ü", std::nullopt, multibyte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.computername) {
      setenv("COMPUTERNAME", c.computername->c_str(), 1);
    } else {
      unsetenv("COMPUTERNAME");
    }
    fake_hostname(c.hostname);
    EXPECT_EQ(device_name(), c.expected);
  }
}

DeviceKey key_with(std::string comment) {
  return DeviceKey{crypto::Ed25519PrivateKey::from_seed(std::string(32, '\x2a')).value(), std::move(comment), 7};
}

TEST(DeviceKey, SignsDeterministicallyInPaddedBase64) {
  const DeviceKey key = key_with("quarn-desktop@h");
  auto a = sign(key, "quarn-desktop-sign-in-v1\nabc\n1700000000000");
  auto b = sign(key, "quarn-desktop-sign-in-v1\nabc\n1700000000000");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 88u);
  EXPECT_TRUE(a->ends_with("=="));
  EXPECT_TRUE(crypto::ed25519_verify(key.key.public_key(), "quarn-desktop-sign-in-v1\nabc\n1700000000000",
                                     platform::base::base64_decode(*a).value()));
}

TEST(DeviceKey, PublicKeyLineEndsWithTheComment) {
  auto line = public_key(key_with("quarn-desktop@workbench"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI"));
  EXPECT_TRUE(line->ends_with(" quarn-desktop@workbench"));
}

TEST(DeviceKey, ParseKeyRoundTripsAndPrefixesFailures) {
  const DeviceKey key = key_with("quarn-desktop@h");
  auto back = ssh::parse_key(crypto::openssh_private_key_text(key));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key.seed(), key.key.seed());
  EXPECT_EQ(back->comment, key.comment);
  for (const std::string text : {"", "ssh-ed25519 AAAA c", "-----BEGIN OPENSSH PRIVATE KEY-----\n!!\n"}) {
    auto bad = ssh::parse_key(text);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Stored SSH key is unreadable: ")) << bad.error();
  }
}

}  // namespace
}  // namespace device_key
