#include "platform/crypto/hash.hpp"

#include <gtest/gtest.h>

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
