/*
 * Pins the decisions around a service call: when a credential is due for refresh, which
 * authorization header it yields, what message an answer carries, and whether a workspace lets
 * files through. The tests work on plain values, with the current time passed in, so they need
 * neither a network nor a clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "src/account/api/api.hpp"
#include "src/account/file_transfer.hpp"

namespace api {
namespace {

using namespace std::chrono;
using auth::credential::Credential;

TEST(ApiClient, RefreshesWithinTwoMinutesOfExpiry) {
  // In milliseconds, so two minutes are 120000. The edge is inclusive: an expiry at now + 120000
  // is due, one at now + 120001 isn't.
  const std::uint64_t now = 1'700'000'000'000;
  auto with_expiry = [](std::uint64_t e) { return Credential(Credential::Desktop{"s", "a", e, "r", true}); };
  EXPECT_TRUE(needs_refresh(with_expiry(now + 120000), now));
  EXPECT_FALSE(needs_refresh(with_expiry(now + 120001), now));
  // An expiry of 0 lies before any real time, so a credential built without an access token is
  // refreshed before use.
  EXPECT_TRUE(needs_refresh(Credential(Credential::Legacy{"", "r", 0}), now));
  // Wrapped, the sum would be 119994, far below the expiry, and the credential would pass as
  // fresh.
  EXPECT_TRUE(needs_refresh(with_expiry(UINT64_MAX), UINT64_MAX - 5));  // the sum saturates, never wraps
}

TEST(ApiClient, CredentialHeadersByScheme) {
  auto bearer = credential_headers(Credential(Credential::Desktop{"s", "tok", 0, "r", false}), "GET", "http://x/");
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->authorization, "Bearer tok");
  // This session isn't bound to a key, so no proof goes with the token.
  EXPECT_FALSE(bearer->proof);
  auto legacy = credential_headers(Credential(Credential::Legacy{"tok", "r", 0}), "GET", "http://x/");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->authorization, "Bearer tok");
  // A CR LF inside the token would begin a second header line, so the token is refused instead of
  // being put into a header.
  auto bad = credential_headers(Credential(Credential::Desktop{"s", "tok\r\nx: y", 0, "r", false}), "GET", "http://x/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ApiFailure::refused("The sign-in token is invalid. Sign in again."));
}

TEST(ApiClient, ErrorTextsOfAnswers) {
  ApiResponse r;
  r.status = 404;
  r.body = platform::json::Value::parse(R"({"error":{"message":"Gone.","code":"sso_required"}})");
  EXPECT_EQ(api_error(r), "Gone.");
  EXPECT_TRUE(requires_sso(r));
  // With no error object to read, the text falls back to the status.
  r.body = "plain text";
  EXPECT_EQ(api_error(r), "QuarnOS returned HTTP 404");
  EXPECT_FALSE(requires_sso(r));
  // The code counts only inside an error object; the same word as a bare string doesn't ask for
  // SSO.
  r.body = platform::json::Value::parse(R"({"error":"sso_required"})");
  EXPECT_FALSE(requires_sso(r));
  r.organization = "org_1";
  // Set so that the dump below shows it stays out of the JSON, while the organization goes in.
  r.retry_after = seconds(3);
  EXPECT_EQ(platform::json::dump(r.to_json()),
            R"({"status":404,"body":{"error":"sso_required"},"organization":"org_1"})");
}

TEST(FileTransfer, WorkspaceDecision) {
  using platform::json::Value;
  struct Case {
    const char* me;
    std::optional<std::string> want;
  };
  // nullopt lets the transfer go ahead. A missing or null setting counts as allowed, but a value
  // that is present must be exactly "allowed" or "blocked"; "Allowed" or 1 gives an error text.
  const Case cases[] = {
      {R"({"workspaces":[{"id":"w1"}]})", std::nullopt},
      {R"({"workspaces":[{"id":"w1","effective_file_transfer":null}]})", std::nullopt},
      {R"({"workspaces":[{"id":"w1","effective_file_transfer":"allowed"}]})", std::nullopt},
      {R"({"workspaces":[{"id":"w1","effective_file_transfer":"blocked"}]})",
       "File transfer is turned off for this workspace."},
      {R"({"workspaces":[{"id":"w1","effective_file_transfer":"Allowed"}]})",
       "Couldn't read the workspace's file transfer setting."},
      {R"({"workspaces":[{"id":"w1","effective_file_transfer":1}]})",
       "Couldn't read the workspace's file transfer setting."},
      {R"({"workspaces":[7,{"id":"w1","effective_file_transfer":"blocked"},{"id":"w1"}]})",
       "File transfer is turned off for this workspace."},  // the first entry of the id decides
      {R"({"workspaces":[{"id":"w2"}]})", "This workspace is no longer available."},
      {R"({"workspaces":{}})", "Couldn't read your workspaces."},
      {R"([])", "Couldn't read your workspaces."},
  };
  for (const auto& c : cases) EXPECT_EQ(file_transfer::check_workspace(Value::parse(c.me), "w1"), c.want) << c.me;
}

}  // namespace
}  // namespace api
