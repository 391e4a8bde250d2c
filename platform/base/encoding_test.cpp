#include "platform/base/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::base {
namespace {

struct Vector {
  std::string bytes;
  std::string base64;
  std::string base64url;
  std::string hex;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
const Vector kVectors[] = {
    {"", "", "", ""},
    {"f", "Zg==", "Zg", "66"},
    {"fo", "Zm8=", "Zm8", "666f"},
    {"foo", "Zm9v", "Zm9v", "666f6f"},
    {"foob", "Zm9vYg==", "Zm9vYg", "666f6f62"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "666f6f626172"},
    {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_", "fbffbf"},
    {std::string("\x00\x01\xfe\xff", 4), "AAH+/w==", "AAH-_w", "0001feff"},
};

TEST(Encoding, KnownVectorsRoundTrip) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(base64_encode(v.bytes), v.base64);
    EXPECT_EQ(base64url_encode(v.bytes), v.base64url);
    EXPECT_EQ(hex_encode(v.bytes), v.hex);
    EXPECT_EQ(base64_decode(v.base64), v.bytes);
    EXPECT_EQ(base64url_decode(v.base64url), v.bytes);
    EXPECT_EQ(hex_decode(v.hex), v.bytes);
  }
}

TEST(Encoding, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t len = 0; len <= all.size(); len += 37) {
    const std::string bytes = all.substr(0, len);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
    EXPECT_EQ(hex_decode(hex_encode(bytes)), bytes);
  }
}

TEST(Encoding, Base64AppendedInPiecesIsTheWholeText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len : {0, 1, 2, 255, 256}) {
    const std::string bytes = all.substr(0, len);
    for (std::size_t cut = 0; cut <= len; cut += 3) {
      std::string out = "kept:";
      base64_append(out, std::string_view(bytes).substr(0, cut));
      base64_append(out, std::string_view(bytes).substr(cut));
      EXPECT_EQ(out, "kept:" + base64_encode(bytes)) << len << " cut at " << cut;
    }
  }
}

TEST(Encoding, Base64RejectsMalformedText) {
  const char* const bad[] = {
      "Zg",         // padding required
      "Zg=",        // incomplete padding
      "Zg===",      // too much padding
      "====",       // nothing but padding
      "Z===",       // one character cannot carry a byte
      "Zh==",       // non-zero trailing bits
      "Zm9=",       // non-zero trailing bits
      "Zg==Zg==",   // padding in the middle
      "Zm9v\n",     // no white space allowed
      "Zm 9v",      //
      "Zm-_",       // URL-safe alphabet
      "Zm9v YmFy",  //
  };
  for (const char* text : bad) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(Encoding, Base64UrlPaddingIsOptionalButStrict) {
  EXPECT_EQ(base64url_decode("Zg=="), "f");
  EXPECT_EQ(base64url_decode("Zm8="), "fo");
  EXPECT_EQ(base64url_decode("-_-_"), "\xfb\xff\xbf");
  const char* const bad[] = {"Z", "Zg=", "Zg===", "Zm8==", "Zh", "Zm9", "Zm+/", "Zm9v\n", "Zg==Zg", "=", "===="};
  for (const char* text : bad) EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

TEST(Encoding, HexDecodingAcceptsEitherCaseOnly) {
  EXPECT_EQ(hex_decode("DEADbeef"), "\xde\xad\xbe\xef");
  const char* const bad[] = {"a", "abc", "0g", "g0", " 0", "0x00", "-1"};
  for (const char* text : bad) EXPECT_EQ(hex_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace platform::base
