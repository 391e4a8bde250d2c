#include "platform/crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "platform/base/encoding.hpp"
#include "platform/crypto/test_hex.hpp"

namespace platform::crypto {
namespace {

using test::unhex;

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    std::string_view seed, public_key, message, signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    auto key = Ed25519PrivateKey::from_seed(unhex(c.seed));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->public_key(), unhex(c.public_key));
    auto sig = key->sign(unhex(c.message));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(*sig, unhex(c.signature));
    EXPECT_TRUE(ed25519_verify(key->public_key(), unhex(c.message), *sig));
    EXPECT_FALSE(ed25519_verify(key->public_key(), unhex(c.message) + "x", *sig));
  }
}

TEST(Ed25519, RefusesMisSizedInput) {
  EXPECT_FALSE(Ed25519PrivateKey::from_seed(std::string(31, 'a')));
  EXPECT_FALSE(Ed25519PrivateKey::from_seed(std::string(33, 'a')));
  EXPECT_FALSE(ed25519_verify(std::string(31, 'a'), "m", std::string(64, 'b')));
  EXPECT_FALSE(ed25519_verify(std::string(32, 'a'), "m", std::string(63, 'b')));
}

}  // namespace
}  // namespace platform::crypto
