/*
 * Checks the encoding with two independent readers, a test decoder and `protoc`, and the batching
 * against a collector fixture that keeps what it receives. The batching tests choose the delay,
 * batch size and queue size so that only the trigger under test can start an export. The encoding
 * test needs `protoc` on the path.
 */
#include "platform/otlp/otlp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/base/time.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace platform::otlp {
namespace {

using std::chrono::milliseconds;
using telemetry_collectors::Collectors;

const Attributes kResource = {{"service.name", "quarn-desktop"}, {"deployment.environment.name", "prod"}};

// The index goes into both time and body, so a lost or reordered record shows: record 1 ends in
// ...001 and carries "e1".
std::vector<LogRecord> records(int n) {
  std::vector<LogRecord> out;
  for (int i = 0; i < n; ++i)
    out.push_back({1700000000000000000ull + static_cast<unsigned>(i), 9, "e" + std::to_string(i)});
  return out;
}

TEST(OtlpEncoding, OurDecoderAndProtocReadTheSameRequest) {
  const std::string bytes = encode_logs_request(kResource, Scope{"quarn-desktop"}, records(2));
  auto decoded = telemetry_collectors::decode_logs(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->resource, kResource);
  EXPECT_EQ(decoded->scope_names, std::vector<std::string>{"quarn-desktop"});
  ASSERT_EQ(decoded->records.size(), 2u);
  EXPECT_EQ(decoded->records[1].body, "e1");
  EXPECT_EQ(decoded->records[1].severity_number, 9u);
  EXPECT_EQ(decoded->records[1].observed_time_unix_nano, 1700000000000000001ull);
  // The encoder leaves the event time and attributes unset, so they have to read back as zero.
  EXPECT_EQ(decoded->records[1].time_unix_nano, 0u);
  EXPECT_EQ(decoded->records[1].attributes, 0u);

  // protoc reads the bytes without a schema: field numbers and wire types only.
  const std::string path = testing::TempDir() + "/logs.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // `protoc` opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  // Error output joins the normal output, so a failing run explains itself in the assertion on the
  // exit status.
  FILE* p = popen(("protoc --decode_raw < " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  // Fixed 64-bit values appear in hexadecimal and varints in decimal: 0x17979cfe362a0000 is
  // 1700000000000000000, the first record's time, and 9 is its severity.
  const std::string expected = R"(1 {
  1 {
    1 {
      1: "service.name"
      2 {
        1: "quarn-desktop"
      }
    }
    1 {
      1: "deployment.environment.name"
      2 {
        1: "prod"
      }
    }
  }
  2 {
    1 {
      1: "quarn-desktop"
    }
    2 {
      2: 9
      5 {
        1: "e0"
      }
      11: 0x17979cfe362a0000
    }
    2 {
      2: 9
      5 {
        1: "e1"
      }
      11: 0x17979cfe362a0001
    }
  }
}
)";
  EXPECT_EQ(out, expected);
}

std::unique_ptr<Exporter> exporter_for(const Collectors& c) {
  auto e = http_exporter(HttpOptions{.endpoint = c.origin() + "/i/v1/logs",
                                     .headers = {{"Authorization", "Bearer tok"}},
                                     .timeout = milliseconds(3000),
                                     .scope = Scope{"quarn-desktop"}})
               .value();
  // Has to happen before the exporter is given to `start`, whose thread reads the resource while
  // encoding.
  e->set_resource(kResource);
  return e;
}

TEST(OtlpBatches, FullBatchesLeaveAtOnceAndTheRestAtShutdown) {
  Collectors c;
  auto processor =
      BatchProcessor::start(exporter_for(c),
                            BatchOptions{.max_queue = 100, .scheduled_delay = milliseconds(60'000), .max_batch = 20})
          .value();
  // 45 records make two full batches of 20, and the 5 left over are too few to start a third.
  for (const LogRecord& r : records(45)) processor->emit(r);
  // Waiting before the shutdown proves that the full batches left by themselves, as the timer is a
  // minute away.
  ASSERT_TRUE(c.wait_for([](const Collectors& x) { return x.logs().size() == 2; }));
  ASSERT_TRUE(processor->shutdown(milliseconds(30'000)));
  auto logs = c.logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].records.size(), 20u);
  EXPECT_EQ(logs[1].records.size(), 20u);
  EXPECT_EQ(logs[2].records.size(), 5u);
  EXPECT_EQ(logs[2].records[4].body, "e44");
  auto requests = c.received("/i/v1/logs");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-protobuf");
  EXPECT_EQ(requests[0].headers.count("content-encoding"), 0u);
}

TEST(OtlpBatches, AFullQueueDropsTheNewcomer) {
  Collectors c;
  auto processor =
      BatchProcessor::start(exporter_for(c),
                            BatchOptions{.max_queue = 100, .scheduled_delay = milliseconds(60'000), .max_batch = 1000})
          .value();
  // A batch of 1000 can never fill in a queue of 100, so nothing leaves in the meantime to make
  // room for record 101.
  for (const LogRecord& r : records(101)) processor->emit(r);
  // Still true: a record dropped by `emit` does not count as a failed export.
  ASSERT_TRUE(processor->shutdown(milliseconds(30'000)));
  std::size_t total = 0;
  for (auto& l : c.logs()) total += l.records.size();
  EXPECT_EQ(total, 100u);
}

TEST(OtlpBatches, AFewRecordsLeaveTogetherAfterTheScheduledSecond) {
  Collectors c;
  auto processor =
      BatchProcessor::start(exporter_for(c),
                            BatchOptions{.max_queue = 100, .scheduled_delay = milliseconds(1000), .max_batch = 20})
          .value();
  const auto started = base::monotonic_now();
  for (const LogRecord& r : records(3)) processor->emit(r);
  ASSERT_TRUE(c.wait_for([](const Collectors& x) { return x.logs().size() == 1; }));
  // The worker's delay starts slightly before `started` is taken, so the bound is 900 ms rather
  // than the full 1000.
  EXPECT_GE(base::elapsed_ms(started), 900u);
  EXPECT_EQ(c.logs()[0].records.size(), 3u);
  EXPECT_TRUE(processor->shutdown(milliseconds(30'000)));
  // Shutting down with an empty queue sends no empty request.
  EXPECT_EQ(c.logs().size(), 1u);
}

TEST(OtlpBatches, ShutdownAgainstACollectorThatNeverAnswersEndsAtItsLimit) {
  Collectors c;
  c.stall();
  auto processor =
      BatchProcessor::start(exporter_for(c),
                            BatchOptions{.max_queue = 100, .scheduled_delay = milliseconds(60'000), .max_batch = 20})
          .value();
  // One record is below the batch size, so its export begins only with the shutdown.
  processor->emit(records(1)[0]);
  const auto started = base::monotonic_now();
  EXPECT_FALSE(processor->shutdown(milliseconds(300)));
  // The exporter's own timeout is 3000 ms, so ending sooner shows that the request was abandoned,
  // not timed out.
  EXPECT_LT(base::elapsed_ms(started), 3000u);
  EXPECT_FALSE(processor->shutdown(milliseconds(0)));  // already shut down
}

}  // namespace
}  // namespace platform::otlp
