#include "platform/crypto/hash.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <set>

#include "platform/base/encoding.hpp"

namespace platform::crypto {
namespace {

TEST(Hash, KnownDigests) {
  EXPECT_EQ(base::hex_encode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::hex_encode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(base::hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 4231 test case 6: a key longer than the block is hashed first.
  EXPECT_EQ(
      base::hex_encode(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Around the 64-byte block, where the key is padded, taken whole or hashed.
TEST(Hash, HmacMatchesOpenSslAtEveryKeyLengthAroundTheBlock) {
  for (std::size_t len : {0, 1, 32, 63, 64, 65, 200}) {
    SCOPED_TRACE(len);
    std::string key(len, '\0');
    for (std::size_t i = 0; i < len; ++i) key[i] = static_cast<char>(i * 7 + 1);
    const std::string message = "message of " + std::to_string(len);
    unsigned char expected[32];
    unsigned int n = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const unsigned char*>(message.data()), message.size(), expected, &n),
              nullptr);
    EXPECT_EQ(hmac_sha256(key, message), std::string(reinterpret_cast<const char*>(expected), n));
  }
}

TEST(Hash, RandomBytesHaveTheLengthAskedAndDiffer) {
  EXPECT_EQ(random_bytes(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) seen.insert(random_bytes(16));
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen.begin()->size(), 16u);
}

}  // namespace
}  // namespace platform::crypto
