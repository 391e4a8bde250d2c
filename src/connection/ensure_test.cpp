/*
 * Checks two pure conversions without a network or a window: a connection state to the payload
 * sent to the interface, and what a dial learned to its telemetry fields.
 */
#include "src/connection/ensure.hpp"

#include <gtest/gtest.h>

namespace {

namespace dial = connection::dial;
using connection::state::ConnectionState;

TEST(ConnectionStatus, EveryStateIsOneFlatObjectWithItsKeysInOrder) {
  // The waiting case uses the largest 32-bit and 64-bit unsigned values, so a detour through a
  // double would show: 18446744073709551615 has more digits than a double holds. Its error text
  // has quotes to prove the escaping.
  const std::vector<std::pair<ConnectionState, std::string>> cases = {
      {ConnectionState::Idle{}, R"({"workstation_id":"ws-1","state":"idle"})"},
      {ConnectionState::Connecting{1}, R"({"workstation_id":"ws-1","state":"connecting","attempt":1})"},
      {ConnectionState::Connected{}, R"({"workstation_id":"ws-1","state":"connected"})"},
      {ConnectionState::Waiting{4294967295u, 18446744073709551615ull, "Busy \"now\"."},
       R"({"workstation_id":"ws-1","state":"waiting","attempt":4294967295,"retry_in_ms":18446744073709551615,"error":"Busy \"now\"."})"},
      {ConnectionState::Failed{"No."}, R"({"workstation_id":"ws-1","state":"failed","error":"No."})"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(dial::status_json("ws-1", state).dump(), text);
}

TEST(DialTelemetry, FieldsFollowWhatTheDialKnew) {
  // Access took 12 ms and the handshake has no time; the second must stay absent instead of
  // turning into 0.
  dial::DialTimings timings{12, std::nullopt};
  dial::DialError e = dial::DialError::retry("x");
  e.kind = dial::ConnectionFailure::access_unavailable;
  e.status = 503;
  auto f = dial::dial_fields("wst_01hq7d2k", std::chrono::steady_clock::now(), timings, &e, 3);
  ASSERT_TRUE(f.workstation_id);
  EXPECT_TRUE(f.duration_ms);
  EXPECT_EQ(f.access_ms, 12u);
  EXPECT_FALSE(f.handshake_ms);
  EXPECT_EQ(f.connection_failure, dial::ConnectionFailure::access_unavailable);
  EXPECT_EQ(f.status_code, 503);
  EXPECT_FALSE(f.code);
  EXPECT_EQ(f.count, 3u);
  // Not a valid workstation identifier for telemetry: the event goes without it; no start, no duration.
  auto g = dial::dial_fields("not valid!", std::nullopt, {}, nullptr, 0);
  EXPECT_FALSE(g.workstation_id);
  EXPECT_FALSE(g.duration_ms || g.connection_failure || g.status_code);
  // An attempt of 0 is still reported as a count.
  EXPECT_EQ(g.count, 0u);
}

}  // namespace
