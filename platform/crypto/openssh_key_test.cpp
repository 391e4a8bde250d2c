#include "platform/crypto/openssh_key.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"

namespace platform::crypto {
namespace {

namespace fs = std::filesystem;

// A scratch directory removed with the fixture; ssh-keygen reads and writes key files in it.
class OpensshKey : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quarn-openssh-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return p.string();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs a shell command line built only from our own paths; returns its standard output.
  static std::string run(const std::string& command, int* status = nullptr) {
    FILE* f = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = pclose(f);
    if (status) *status = rc;
    return out;
  }
  static OpensshPrivateKey make_key(std::string comment) {
    return OpensshPrivateKey{Ed25519PrivateKey::from_seed(random_bytes(32)).value(), std::move(comment), random_u32()};
  }

  fs::path dir_;
};

TEST_F(OpensshKey, WrittenTextHasTheArmouredLayout) {
  const std::string text = openssh_private_key_text(make_key("quarn-desktop@host"));
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines.front(), "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(lines.back(), "-----END OPENSSH PRIVATE KEY-----");
  for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70u) << i;
  EXPECT_LE(lines[lines.size() - 2].size(), 70u);
}

TEST_F(OpensshKey, RoundTripsThroughOurReaderAndOpensshTools) {
  for (const std::string comment : {"quarn-desktop@workbench", "", "quarn-desktop@Zoë’s laptop"}) {
    SCOPED_TRACE(comment);
    const auto key = make_key(comment);
    const std::string text = openssh_private_key_text(key);

    auto back = parse_openssh_private_key(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->key.seed(), key.key.seed());
    EXPECT_EQ(back->key.public_key(), key.key.public_key());
    EXPECT_EQ(back->comment, comment);
    EXPECT_EQ(openssh_private_key_text(*back), text);

    const std::string path = write("id", text);
    int status = 0;
    const std::string public_line = openssh_public_key_line(key.key.public_key(), comment);
    EXPECT_EQ(run("ssh-keygen -y -f " + path, &status), public_line + "\n");
    EXPECT_EQ(status, 0);
    const std::string fingerprint = openssh_fingerprint(openssh_public_blob(key.key.public_key()));
    EXPECT_EQ(fingerprint.size(), 7u + 43u);
    const std::string listed = run("ssh-keygen -lf " + path, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listed, "256 " + fingerprint + " " + comment + " (ED25519)\n");
  }
}

TEST_F(OpensshKey, ReadsKeysThatSshKeygenWrites) {
  const fs::path path = dir_ / "made";
  int status = 0;
  run("ssh-keygen -q -t ed25519 -N '' -C made-by-keygen -f " + path.string(), &status);
  ASSERT_EQ(status, 0);
  auto key = parse_openssh_private_key(read(path));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->comment, "made-by-keygen");
  EXPECT_EQ(openssh_public_key_line(key->key.public_key(), key->comment) + "\n", read(path.string() + ".pub"));
}

TEST_F(OpensshKey, RefusesWhatItCannotUse) {
  int status = 0;
  run("ssh-keygen -q -t ed25519 -N secret-pass -f " + (dir_ / "enc").string(), &status);
  ASSERT_EQ(status, 0);
  run("ssh-keygen -q -t ecdsa -b 256 -N '' -f " + (dir_ / "ecdsa").string(), &status);
  ASSERT_EQ(status, 0);

  const std::string good = openssh_private_key_text(make_key("c"));
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string end = "-----END OPENSSH PRIVATE KEY-----\n";
  const std::string blob = base::base64_decode([&] {
                             std::string body = good.substr(begin.size(), good.size() - begin.size() - end.size());
                             std::erase(body, '\n');
                             return body;
                           }())
                               .value();
  auto armour = [&](const std::string& b) { return begin + base::base64_encode(b) + "\n" + end; };
  // Offsets inside our own layout: magic 15, "none" 8, "none" 8, "" 4, count 4, public blob 4+51, section length 4.
  const size_t section = 15 + 8 + 8 + 4 + 4 + 55 + 4;
  std::string bad_check = blob;
  bad_check[section] ^= 1;
  std::string bad_padding = blob;
  bad_padding.back() ^= 0x40;
  std::string bad_magic = blob;
  bad_magic[0] = 'O';

  struct Case {
    std::string name, text, error;
  };
  const Case cases[] = {
      {"empty", "", "doesn't begin with"},
      {"public line", openssh_public_key_line(std::string(32, 'k'), "c"), "doesn't begin with"},
      {"no end", begin + "AAAA\n", "has no"},
      {"not base64", begin + "!!!!\n" + end, "base64"},
      {"wrong magic", armour(bad_magic), "openssh-key-v1"},
      {"truncated", armour(blob.substr(0, blob.size() - 20)), "truncated"},
      {"check integers", armour(bad_check), "check integers"},
      {"padding", armour(bad_padding), "padding"},
      {"encrypted", read(dir_ / "enc"), "encrypted"},
      {"other type", read(dir_ / "ecdsa"), "ecdsa-sha2-nistp256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_openssh_private_key(c.text);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().find(c.error), std::string::npos) << key.error();
  }
}

}  // namespace
}  // namespace platform::crypto
