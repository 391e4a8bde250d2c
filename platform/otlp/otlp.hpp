#pragma once
// OpenTelemetry logs over OTLP/HTTP, of our own: the log record, the protobuf encoding of an export request
// (written by hand: the few messages a logs request needs), an exporter that POSTs it, and the batch processor
// that queues records and exports them from a thread of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::otlp {

namespace base = platform::base;

// Resource attributes, in order; every value a string.
using Attributes = std::vector<std::pair<std::string, std::string>>;

struct LogRecord {
  std::uint64_t observed_time_unix_nano = 0;
  int severity_number = 0;
  std::string body;  // a string body
};

struct Scope {
  std::string name;
};

// The protobuf bytes of an ExportLogsServiceRequest carrying one resource, one scope and the records.
std::string encode_logs_request(const Attributes& resource, const Scope& scope, const std::vector<LogRecord>& records);

// What the batch processor hands its records to.
class Exporter {
 public:
  virtual ~Exporter() = default;
  // Called on the processor's thread, one batch at a time; false when the batch could not be delivered.
  virtual bool export_batch(const std::vector<LogRecord>& records) = 0;
  // The resource every request carries; given once, before the first export.
  virtual void set_resource(const Attributes& resource) = 0;
  // Ends a request in progress and every later one (from any thread).
  virtual void abandon() noexcept {}
};

struct HttpOptions {
  std::string endpoint;  // the full URL of the logs endpoint
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{3000};
  Scope scope;
};

// POSTs each batch as one protobuf request ("application/x-protobuf", not compressed) with the given headers.
// Refused when the endpoint is not an http(s) URL or the HTTP client cannot be made.
base::Result<std::unique_ptr<Exporter>, std::string> http_exporter(HttpOptions options);

struct BatchOptions {
  std::size_t max_queue = 2048;  // records waiting; a newcomer beyond is dropped
  std::chrono::milliseconds scheduled_delay{1000};
  std::size_t max_batch = 512;  // records in one export; this many waiting start one at once
};

class BatchProcessor {
 public:
  struct Impl;
  // Starts the processor's thread.
  static base::Result<std::unique_ptr<BatchProcessor>, std::string> start(std::unique_ptr<Exporter> exporter,
                                                                          BatchOptions options);
  ~BatchProcessor();

  // Queues the record; never waits on the network. Dropped when the queue is full or the processor shut down.
  void emit(LogRecord record);
  // Exports what is queued, for at most `limit`, and ends the thread. False when an export failed, time ran out,
  // or it had already been shut down.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  explicit BatchProcessor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::otlp
