#include <gtest/gtest.h>

#include "platform/ssh/ssh.hpp"

namespace platform::ssh {
namespace {

// Throwaway keys made with ssh-keygen for these tests only.
constexpr const char* kEd25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIImL5dNboS6zgXiiWUVCsCFJe4yhRCtm9G+JLNHBAmbM";
constexpr const char* kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBMsV3S8UtGmgw6AWf9YzuwPoA6G3mh93WZxFSI7b"
    "ReQhBCiAj+WsWJuDe0n7mKVK54UDbec1oOZhb4SGamuBtxI=";
// A host certificate of the ECDSA key above, signed by the Ed25519 key.
constexpr const char* kEcdsaCert =
    "ecdsa-sha2-nistp256-cert-v01@openssh.com AAAAKGVjZHNhLXNoYTItbmlzdHAyNTYtY2VydC12MDFAb3BlbnNzaC5jb20AAAAggXSACS"
    "gam2WTAk+vO2OkK9nDhPgwKc60101sxTfdYywAAAAIbmlzdHAyNTYAAABBBMsV3S8UtGmgw6AWf9YzuwPoA6G3mh93WZxFSI7bReQhBCiAj+Ws"
    "WJuDe0n7mKVK54UDbec1oOZhb4SGamuBtxIAAAAAAAAAAAAAAAIAAAACaWQAAAAIAAAABGhvc3QAAAAAAAAAAP//////////AAAAAAAAAAAAAAAA"
    "AAAAMwAAAAtzc2gtZWQyNTUxOQAAACCJi+XTW6Eus4F4ollFQrAhSXuMoUQrZvRviSzRwQJmzAAAAFMAAAALc3NoLWVkMjU1MTkAAABANU6xDRHB"
    "Jy8MGlBJXjW0jbmXLWuUP6M4zKbWqGo0LJm4zy90SfxDRuCpgTeaz0IiVHXVBCU5OtV0deqLpd7QDA== e";
constexpr const char* kEd25519Private =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACCJi+XTW6Eus4F4ollFQrAhSXuMoUQrZvRviSzRwQJmzAAAAJDjglA044JQ\n"
    "NAAAAAtzc2gtZWQyNTUxOQAAACCJi+XTW6Eus4F4ollFQrAhSXuMoUQrZvRviSzRwQJmzA\n"
    "AAAEDIz99HBYjAaja2RKL+GqRgcMuYoNesdZxtSPiPFqO9/omL5dNboS6zgXiiWUVCsCFJ\n"
    "e4yhRCtm9G+JLNHBAmbMAAAADHRlc3QgY29tbWVudAE=\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

TEST(PublicKey, ReadsOpensshLines) {
  const std::string ed(kEd25519);
  struct Case {
    std::string line;
    bool reads;
  } cases[] = {
      {ed, true},
      {ed + std::string(" a comment with spaces"), true},
      {"  " + ed + " \t\n", true},
      {kEcdsa, true},
      {"ssh-ed25519", false},                                             // no key data
      {"ssh-ed25519 !!!notbase64", false},                                // not base64
      {"ssh-rsa" + ed.substr(std::string("ssh-ed25519").size()), false},  // name and blob disagree
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIImL5dNboS6z", false},        // cut short
      {"", false},
      {"garbage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PublicKey::from_openssh(c.line).has_value(), c.reads);
  }
}

TEST(PublicKey, EqualityIgnoresCommentsAndTellsCertificates) {
  auto plain = PublicKey::from_openssh(kEd25519);
  std::string commented_line = kEd25519;
  commented_line += " other@host";
  auto commented = PublicKey::from_openssh(commented_line);
  auto ecdsa = PublicKey::from_openssh(kEcdsa);
  auto cert = PublicKey::from_openssh(kEcdsaCert);
  ASSERT_TRUE(plain && commented && ecdsa && cert);
  EXPECT_EQ(*plain, *commented);
  EXPECT_NE(*plain, *ecdsa);
  EXPECT_FALSE(ecdsa->is_certificate());
  EXPECT_TRUE(cert->is_certificate());
  EXPECT_NE(*cert, *ecdsa);  // a certificate is never the key it certifies
  EXPECT_EQ(plain->to_openssh(), kEd25519);
  EXPECT_EQ(PublicKey::from_blob(plain->blob()), plain);
}

TEST(PrivateKey, ReadsOpensshTextOnly) {
  auto key = PrivateKey::from_openssh(kEd25519Private);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->public_key(), PublicKey::from_openssh(kEd25519));

  for (const char* bad :
       {"", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n", kEd25519}) {
    auto r = PrivateKey::from_openssh(bad);
    EXPECT_FALSE(r);
  }
}

}  // namespace
}  // namespace platform::ssh
