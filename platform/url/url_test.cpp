#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace url = platform::url;

TEST(UrlParse, NormalisesAsWrittenBack) {
  struct Case {
    std::string input;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Example.COM:443", "https://example.com/"},
      {"https://example.com:8443/a/b?x=1#f", "https://example.com:8443/a/b?x=1#f"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"wss://ws.example/ssh?t=a b", "wss://ws.example/ssh?t=a%20b"},
      {"ws://localhost:8080", "ws://localhost:8080/"},
      {"  https://a.example/\t\nx y  ", "https://a.example/x%20y"},
      {"https:///x", "https://x/"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://a.example/a/./b/../c/%2e%2E/d", "https://a.example/a/d"},
      {"https://a.example/a/..", "https://a.example/"},
      {"https://a.example/ä é?q=ä'#ä", "https://a.example/%C3%A4%20%C3%A9?q=%C3%A4%27#%C3%A4"},
      {"quarn://open/x?y=1", "quarn://open/x?y=1"},
      {"quarn://open", "quarn://open"},
      {"mailto:a@b.example?subject=hi there", "mailto:a@b.example?subject=hi%20there"},
      {"https://user:pa ss@a.example/", "https://user:pa%20ss@a.example/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"http://2130706433:3000/", "http://127.0.0.1:3000/"},
      {"http://[0:0:0:0:0:0:0:1]:9/", "http://[::1]:9/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"https://EX%41MPLE.com/", "https://example.com/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://a.example?", "https://a.example/?"},
      {"file:///tmp/x", "file:///tmp/x"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
    // Written back and parsed again, a URL stays the same.
    auto again = url::parse(u->href());
    ASSERT_TRUE(again) << u->href();
    EXPECT_EQ(*again, *u) << c.input;
  }
}

TEST(UrlParse, Refusals) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "relative URL without a base"},
      {"/callback?x=1", "relative URL without a base"},
      {"example.com", "relative URL without a base"},
      {"1https://a.example", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://a.example:99999/", "invalid port number"},
      {"https://a.example:8x/", "invalid port number"},
      {"https://a b.example/", "invalid domain character"},
      {"https://a%25b.example/", "invalid domain character"},
      {"https://a<b/", "invalid domain character"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://08.1.1.1/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1%25eth0]/", "invalid IPv6 address"},
      {"quarn://a b/", "invalid host character"},
      // A NUL in a host that goes to libidn2 must not end the host there ("https://ex/").
      {"https://ex%00aplocalhostle\xef\xbc\x8e/", "invalid domain character"},
      {std::string("https://ex\0ample.b\xc3\xbc" "cher/", 25), "invalid domain character"},
      {"https://a%2Fb.b\xc3\xbc" "cher/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_FALSE(u) << c.input << " gave " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
}

TEST(UrlParse, PartsForConnectingAndProofs) {
  auto u = url::parse("WSS://User:Pw@[::1]:8443/ssh/x?token=a%2Fb#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "wss");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(*u->host, "[::1]");
  EXPECT_EQ(u->host_name(), "::1");
  EXPECT_EQ(u->port_or_default(), 8443);
  EXPECT_EQ(u->target(), "/ssh/x?token=a%2Fb");
  EXPECT_EQ(u->origin(), "wss://[::1]:8443");
  EXPECT_EQ(u->without_query_and_fragment().href(), "wss://User:Pw@[::1]:8443/ssh/x");

  auto plain = url::parse("https://API.example:443/v1/me?x=1#y");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->port);
  EXPECT_EQ(plain->port_or_default(), 443);
  EXPECT_EQ(plain->without_query_and_fragment().href(), "https://api.example/v1/me");
  EXPECT_EQ(url::parse("http://127.0.0.1")->target(), "/");

  auto mail = url::parse("mailto:someone@example.com?subject=x");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_FALSE(mail->host);
  EXPECT_EQ(mail->path, "someone@example.com");
  EXPECT_EQ(mail->origin(), "null");
}

TEST(UrlEncoding, ComponentsAndForms) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> encode = {
      {"QuarnOS feedback", "QuarnOS%20feedback"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"line\nnext+&=/?#%", "line%0Anext%2B%26%3D%2F%3F%23%25"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : encode) EXPECT_EQ(url::encode_component(c.in), c.out) << c.in;

  const std::vector<Case> decode = {
      {"a%20b", "a b"}, {"%c3%A9", "é"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"a+b", "a+b"},
  };
  for (const auto& c : decode) EXPECT_EQ(url::percent_decode(c.in), c.out) << c.in;

  std::vector<url::QueryPair> pairs = url::form_pairs("sign_in=a+b%2Bc&&code=&flag&sign_in=second&x=1=2");
  std::vector<url::QueryPair> want = {
      {"sign_in", "a b+c"}, {"code", ""}, {"flag", ""}, {"sign_in", "second"}, {"x", "1=2"}};
  EXPECT_EQ(pairs, want);
  EXPECT_EQ(url::form_value("sign_in=one&sign_in=two", "sign_in"), "one");
  EXPECT_EQ(url::form_value("Sign_in=one", "sign_in"), std::nullopt);
  EXPECT_EQ(url::form_value("", "code"), std::nullopt);

  std::vector<url::QueryPair> q = {{"member", "usr 1"}, {"q", "a&b"}};
  EXPECT_EQ(url::query_string(q), "member=usr%201&q=a%26b");
  std::vector<std::string_view> segs = {"v1", "workstations", "ws/../x", "access"};
  EXPECT_EQ(url::build("https://api.example", segs), "https://api.example/v1/workstations/ws%2F..%2Fx/access");
  EXPECT_EQ(url::build("https://api.example", segs, q),
            "https://api.example/v1/workstations/ws%2F..%2Fx/access?member=usr%201&q=a%26b");
}
