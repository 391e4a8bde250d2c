#include "platform/crypto/p256.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/crypto/test_hex.hpp"
#include "platform/crypto/hash.hpp"

namespace platform::crypto {
namespace {

using test::unhex;

// RFC 6979 appendix A.2.5: P-256 with SHA-256.
constexpr std::string_view kRfcKey = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr std::string_view kRfcUx = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr std::string_view kRfcUy = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// The P-256 group order n.
constexpr std::string_view kOrder = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

TEST(P256, Rfc6979VectorsGiveTheRfcNonceAndSignature) {
  struct Case {
    std::string_view message, k, r, s;
  };
  const Case cases[] = {
      {"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
       "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  auto key = P256PrivateKey::from_scalar(unhex(kRfcKey));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->public_point(), "\x04" + unhex(kRfcUx) + unhex(kRfcUy));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(rfc6979_nonce(*key, sha256(c.message)), unhex(c.k));
    const std::string sig = es256_sign(*key, c.message);
    EXPECT_EQ(sig, unhex(c.r) + unhex(c.s));
    EXPECT_TRUE(es256_verify(key->public_point(), c.message, sig));
  }
}

TEST(P256, ScalarMustBeNonZeroAndBelowTheOrder) {
  struct Case {
    std::string scalar;
    bool ok;
  };
  std::string below = unhex(kOrder);
  below.back() = static_cast<char>(below.back() - 1);
  const Case cases[] = {
      {std::string(32, '\0'), false},         {unhex(kOrder), false},           {std::string(32, '\xff'), false},
      {std::string(31, '\x01'), false},       {std::string(33, '\x01'), false}, {below, true},
      {std::string(31, '\0') + "\x01", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::hex_encode(c.scalar));
    auto key = P256PrivateKey::from_scalar(c.scalar);
    EXPECT_EQ(key.has_value(), c.ok);
    if (key) {
      EXPECT_EQ(key->public_point().size(), 65u);
    }
  }
}

TEST(P256, SignaturesVerifyOnlyForTheirMessageAndKey) {
  const auto a = P256PrivateKey::generate();
  const auto b = P256PrivateKey::generate();
  EXPECT_NE(a.scalar(), b.scalar());
  const std::string sig = es256_sign(a, "message");
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_EQ(es256_sign(a, "message"), sig);  // deterministic
  EXPECT_TRUE(es256_verify(a.public_point(), "message", sig));
  EXPECT_FALSE(es256_verify(a.public_point(), "messagE", sig));
  EXPECT_FALSE(es256_verify(b.public_point(), "message", sig));
  EXPECT_FALSE(es256_verify(a.public_point(), "message", sig.substr(1)));
  EXPECT_FALSE(es256_verify(a.public_point().substr(1), "message", sig));
}

// Every signer shares one group object: threads signing at once must each get
// the single-threaded answer.
TEST(P256, ConcurrentSignaturesMatchTheSequentialOnes) {
  auto key = P256PrivateKey::from_scalar(unhex(kRfcKey)).value();
  const std::string expected = es256_sign(key, "sample");
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto other = P256PrivateKey::from_scalar(unhex(kRfcKey));
        if (!other || other->public_point() != key.public_point() || es256_sign(key, "sample") != expected) ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

TEST(P256, DerFormKeepsHighBitIntegersPositive) {
  // r with its top bit set needs a leading zero byte in DER; s small needs its
  // leading zeros dropped.
  const std::string sig = std::string(1, '\x80') + std::string(31, '\x01') + std::string(31, '\0') + "\x05";
  const std::string der = es256_signature_to_der(sig);
  EXPECT_EQ(base::hex_encode(der), "3026022100" + base::hex_encode(sig.substr(0, 32)) + "020105");
  EXPECT_EQ(es256_signature_to_der("short"), "");
}

}  // namespace
}  // namespace platform::crypto
