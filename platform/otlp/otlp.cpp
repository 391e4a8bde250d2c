/*
 * Encodes log records as one protobuf request, POSTs it, and runs the queue and thread that decide
 * when a batch leaves. Records enter through `emit`, the worker in `run` moves up to `max_batch`
 * of them out, and the exporter encodes and sends them while the lock is released. `shutdown` and
 * the worker talk through flags under that same lock and one condition variable. The exporter's
 * resource has to be set before `start`, because the worker reads it without a lock.
 */
#include "platform/otlp/otlp.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/time.hpp"
#include "platform/http/blocking.hpp"

namespace platform::otlp {

namespace {

using Clock = base::MonotonicClock;

// Protobuf wire format: varints, tags, and length-delimited fields.
void varint(std::string& out, std::uint64_t v) {
  // Seven bits per byte, lowest first, with the top bit saying that more follow: 300 becomes 0xAC
  // 0x02. Zero still writes one byte, after the loop.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The wire type takes the low three bits: field 11 with type 1 gives 89, one byte. From field 16
// on, a tag takes two.
void tag(std::string& out, unsigned field, unsigned wire_type) { varint(out, (field << 3) | wire_type); }

void bytes_field(std::string& out, unsigned field, std::string_view bytes) {
  tag(out, field, 2);
  varint(out, bytes.size());
  out.append(bytes);
}

void fixed64_field(std::string& out, unsigned field, std::uint64_t v) {
  tag(out, field, 1);
  // Lowest byte first by shifting, so the result does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void varint_field(std::string& out, unsigned field, std::uint64_t v) {
  tag(out, field, 0);
  varint(out, v);
}

// AnyValue { string string_value = 1; }
std::string any_string(std::string_view s) {
  std::string v;
  bytes_field(v, 1, s);
  return v;
}

// KeyValue { string key = 1; AnyValue value = 2; }
std::string key_value(std::string_view key, std::string_view value) {
  std::string kv;
  bytes_field(kv, 1, key);
  // A length goes before its content, so each nested message is built in a string of its own
  // first.
  bytes_field(kv, 2, any_string(value));
  return kv;
}

// LogRecord { fixed64 time_unix_nano = 1; SeverityNumber severity_number = 2; AnyValue body = 5;
//             fixed64 observed_time_unix_nano = 11; }  (time, severity text, attributes and trace left unset)
std::string log_record(const LogRecord& r) {
  std::string out;
  // Zero is left out: protobuf reads an absent number as zero.
  if (r.severity_number != 0) varint_field(out, 2, static_cast<std::uint64_t>(r.severity_number));
  bytes_field(out, 5, any_string(r.body));
  if (r.observed_time_unix_nano != 0) fixed64_field(out, 11, r.observed_time_unix_nano);
  return out;
}

class HttpExporter : public Exporter {
 public:
  HttpExporter(HttpOptions options, http::Client client) : options_(std::move(options)), sender_(std::move(client)) {}

  bool export_batch(const std::vector<LogRecord>& records) override {
    http::Request request;
    request.method = "POST";
    request.url = options_.endpoint;
    request.headers = options_.headers;
    request.headers.emplace_back("Content-Type", "application/x-protobuf");
    request.body = encode_logs_request(resource_, options_.scope, records);
    auto r = sender_.send(std::move(request), Clock::now() + options_.timeout);
    // No response and a status outside 200 to 299 count alike as failure. The batch is not kept
    // for another try.
    return r && r->status >= 200 && r->status < 300;
  }
  void set_resource(const Attributes& resource) override { resource_ = resource; }
  // Runs on the thread in `shutdown` while `export_batch` may be busy on the worker, so it touches
  // only the sender.
  void abandon() noexcept override { sender_.stop(); }

 private:
  HttpOptions options_;
  http::BlockingSender sender_;
  Attributes resource_;
};

}  // namespace

std::string encode_logs_request(const Attributes& resource, const Scope& scope, const std::vector<LogRecord>& records) {
  // Resource { repeated KeyValue attributes = 1; }
  std::string res;
  for (const auto& [k, v] : resource) bytes_field(res, 1, key_value(k, v));
  // InstrumentationScope { string name = 1; }
  std::string sc;
  if (!scope.name.empty()) bytes_field(sc, 1, scope.name);
  // ScopeLogs { InstrumentationScope scope = 1; repeated LogRecord log_records = 2; }
  std::string scope_logs;
  // Written even when the scope has no name, as an empty message: the bytes 0x0A 0x00.
  bytes_field(scope_logs, 1, sc);
  for (const LogRecord& r : records) bytes_field(scope_logs, 2, log_record(r));
  // ResourceLogs { Resource resource = 1; repeated ScopeLogs scope_logs = 2; }
  std::string resource_logs;
  bytes_field(resource_logs, 1, res);
  bytes_field(resource_logs, 2, scope_logs);
  // ExportLogsServiceRequest { repeated ResourceLogs resource_logs = 1; }
  std::string out;
  bytes_field(out, 1, resource_logs);
  return out;
}

base::Result<std::unique_ptr<Exporter>, std::string> http_exporter(HttpOptions options) {
  if (!options.endpoint.starts_with("https://") && !options.endpoint.starts_with("http://"))
    return base::unexpected(std::string("the logs endpoint is not an http(s) URL"));
  auto client = http::bounded_client(options.timeout, "quarn-desktop");
  if (!client) return base::unexpected(client.error().message);
  return std::unique_ptr<Exporter>(std::make_unique<HttpExporter>(std::move(options), std::move(*client)));
}

// The queue, the flags and the deadline are guarded by `lock`; the exporter and options are set
// before the thread starts.
struct BatchProcessor::Impl {
  std::unique_ptr<Exporter> exporter;
  BatchOptions options;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<LogRecord> queue;
  bool shutting = false;
  bool ended = false;
  bool failed = false;
  Clock::time_point deadline{};
  std::thread worker;

  void run() {
    std::unique_lock guard(lock);
    auto next = Clock::now() + options.scheduled_delay;
    for (;;) {
      // The condition is tested before sleeping, so a batch that filled up during an export is
      // seen without a new notification.
      changed.wait_until(guard, next, [&] { return shutting || queue.size() >= options.max_batch; });
      if (queue.empty()) {
        if (shutting) break;
        // Without a new due time, an idle worker would find `next` already past and spin.
        if (Clock::now() >= next) next = Clock::now() + options.scheduled_delay;
        continue;
      }
      if (!(shutting || queue.size() >= options.max_batch || Clock::now() >= next)) continue;
      // Past the deadline the rest stays queued, and the check after the loop turns it into a
      // failure.
      if (shutting && Clock::now() >= deadline) break;
      std::vector<LogRecord> batch;
      while (!queue.empty() && batch.size() < options.max_batch) {
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
      // Released for the export, so `emit` does not wait on the network.
      guard.unlock();
      const bool ok = exporter->export_batch(batch);
      guard.lock();
      // A failed export that finishes before shutdown begins is not remembered in `failed`.
      if (!ok && shutting) failed = true;
      // The next scheduled export counts from the end of this one, unless a full batch already waits.
      next = Clock::now() + options.scheduled_delay;
    }
    if (!queue.empty()) failed = true;
    queue.clear();
    ended = true;
    changed.notify_all();
  }
};

base::Result<std::unique_ptr<BatchProcessor>, std::string> BatchProcessor::start(std::unique_ptr<Exporter> exporter,
                                                                                 BatchOptions options) {
  // A zero `max_batch` would export empty batches without end, and a zero `max_queue` would drop
  // every record.
  if (!exporter || options.max_queue == 0 || options.max_batch == 0)
    return base::unexpected(std::string("the log batch settings are not usable"));
  auto impl = std::make_unique<Impl>();
  impl->exporter = std::move(exporter);
  impl->options = options;
  // The pointer stays good when ownership moves into the processor, since the `Impl` itself stays
  // where it is.
  Impl* raw = impl.get();
  try {
    raw->worker = std::thread([raw] { raw->run(); });
  } catch (const std::system_error&) {
    return base::unexpected(std::string("the log batch thread could not be started"));
  }
  return std::unique_ptr<BatchProcessor>(new BatchProcessor(std::move(impl)));
}

BatchProcessor::BatchProcessor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A zero limit gives up what is still queued, but the thread is joined: destroying a joinable
// std::thread ends the program.
BatchProcessor::~BatchProcessor() { (void)shutdown(std::chrono::milliseconds(0)); }

void BatchProcessor::emit(LogRecord record) {
  std::lock_guard guard(impl_->lock);
  if (impl_->shutting || impl_->queue.size() >= impl_->options.max_queue) return;
  impl_->queue.push_back(std::move(record));
  // Smaller amounts wait for the timer, so the worker is not woken for each record.
  if (impl_->queue.size() >= impl_->options.max_batch) impl_->changed.notify_all();
}

bool BatchProcessor::shutdown(std::chrono::milliseconds limit) {
  Impl& s = *impl_;
  {
    std::unique_lock guard(s.lock);
    if (s.shutting) {
      // The worker needs the lock to finish, so it is released before the join.
      guard.unlock();
      if (s.worker.joinable()) s.worker.join();
      return false;
    }
    s.shutting = true;
    s.deadline = Clock::now() + limit;
    s.changed.notify_all();
    if (!s.changed.wait_until(guard, s.deadline, [&] { return s.ended; })) {
      // Set before the lock is released, so the result is false even if the worker then ends
      // cleanly. The join below still waits for the abandoned request to return, which can pass
      // the limit.
      s.failed = true;
      guard.unlock();
      s.exporter->abandon();
    }
  }
  if (s.worker.joinable()) s.worker.join();
  std::lock_guard guard(s.lock);
  return !s.failed;
}

}  // namespace platform::otlp
