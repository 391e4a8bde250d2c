#include "platform/base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::base::diagnostics {
namespace {

const std::string kJwt =
    "eyJhbGciOiJFUzI1NiIsInR5cCI6ImRwb3Arand0In0.eyJzdWIiOiJ1c2VyXzEiLCJleHAiOjE3MDAwMDAwMDB9.c2lnbmF0dXJlLWJ5dGVz";

TEST(Diagnostics, MasksWhatLooksLikeACredential) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // Authorization schemes, any case; the scheme stays so the line still says what was refused.
      {"sent Authorization: Bearer wrt_9Zk3xQ.abc-def", "sent Authorization: Bearer [hidden]"},
      {"DPoP  sess_A1b2C3== refused", "DPoP  [hidden] refused"},
      {"bearer abc/def+ghi=", "bearer [hidden]"},
      {"Basic dXNlcjpwYXNz", "Basic [hidden]"},
      {"the DPoP proof was refused", "the DPoP proof was refused"},  // prose, not a credential
      {"Bearer", "Bearer"},
      // A JSON Web Token anywhere, but only from where a word starts.
      {"token " + kJwt + " expired", "token [hidden] expired"},
      {"(" + kJwt + ")", "([hidden])"},
      {"xeyJhbGc.eyJz.c2ln", "xeyJhbGc.eyJz.c2ln"},
      {"eyJhbGciOiJFUzI1NiJ9 only", "eyJhbGciOiJFUzI1NiJ9 only"},  // one segment: not a token
      // Secret-named fields in query, form, header and JSON spellings.
      {"POST /token?refresh_token=r_1&x=2", "POST /token?refresh_token=[hidden]&x=2"},
      {R"({"access_token":"a.b.c","expires_in":60})", R"({"access_token":"[hidden]","expires_in":60})"},
      {R"({"Password": "hunter2"})", R"({"Password": "[hidden]"})"},
      {"code_verifier=abc; client_secret = s3cr3t", "code_verifier=[hidden]; client_secret = [hidden]"},
      {"Invalid token: tok_123", "Invalid token: [hidden]"},
      {"notoken=x", "notoken=x"},
      {"The sign-in token is invalid. Sign in again.", "The sign-in token is invalid. Sign in again."},
      {"Keychain unavailable: the keyring is locked", "Keychain unavailable: the keyring is locked"},
      // Private keys, whole blocks, and the rest of the text when the block is cut.
      {"key -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY----- read",
       "key [hidden] read"},
      {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE", "[hidden]"},
      {"-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
      // One line: control characters escaped, TAB and UTF-8 kept.
      {"a\nb\r\x1b[2Jc\x7f", "a\\nb\\r\\x1b[2Jc\\x7f"},
      {"caf\xc3\xa9\tok", "caf\xc3\xa9\tok"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.shown) << c.text;
}

TEST(Diagnostics, LineJoinsWhatAndDetailAndRedactsTheDetail) {
  EXPECT_EQ(line("desktop session kept in memory only", "Keychain unavailable: the keyring is locked"),
            "desktop session kept in memory only: Keychain unavailable: the keyring is locked");
  EXPECT_EQ(line("sign-out", "Bearer Zm9vYmFy1 refused\n"), "sign-out: Bearer [hidden] refused\\n");
}

TEST(Diagnostics, WarnWritesOneLineOnStandardError) {
  testing::internal::CaptureStderr();
  warn("couldn't send", "refresh_token=abc\nnext");
  warn("plain line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "couldn't send: refresh_token=[hidden]\\nnext\nplain line\n");
}

}  // namespace
}  // namespace platform::base::diagnostics
