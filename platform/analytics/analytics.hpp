#pragma once
// A product-analytics client of our own for the PostHog ingestion API: captures go into a bounded queue and a
// thread of the client's own sends them in batches, so capturing never waits on the network. A before-send hook
// sees every event as it is sent (and may drop or rewrite it), an error hook hears every failure, flags are
// evaluated for one distinct id, and a shutdown flushes within a limit and ends the thread.
//
// Wire choices (ours to make): events go as one JSON body {"api_key", "batch": [...]} by POST to "{host}/batch/",
// not compressed; an event without a distinct id gets a fresh UUIDv7, and every event a UUIDv7 of its own and an
// ISO-8601 UTC timestamp; flags are asked by POST to "{host}/decide/?v=3" with {"api_key", "distinct_id"}, and a
// flag is on when "featureFlags" gives it true or a variant name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"

namespace platform::analytics {

namespace base = platform::base;
namespace json = platform::json;

struct Event {
  std::string name;
  std::optional<std::string> distinct_id;  // none: anonymous
  json::Value properties = json::Value::object();
};

// Runs on the client's thread as the event is sent; none drops it.
using BeforeSend = std::function<std::optional<Event>(Event)>;
// Hears every failure: a batch given up, a flag request that failed.
using OnError = std::function<void(std::string_view reason)>;

// Where events go when the options name no host.
inline constexpr std::string_view kDefaultHost = "https://us.i.posthog.com";

struct Options {
  std::string api_key;
  std::string host;  // an origin: scheme and host, no trailing "/"; empty: kDefaultHost
  BeforeSend before_send;
  OnError on_error;
  // The eight settings, in the order a pipeline passes them:
  std::size_t max_queue = 100;                      // events waiting; a newcomer beyond is dropped
  std::size_t flush_at = 20;                        // this many waiting start a batch before the interval
  std::size_t max_batch = 20;                       // events in one request
  std::chrono::milliseconds flush_interval{1000};   // a batch at least this often while events wait
  std::chrono::milliseconds request_timeout{3000};  // connection and answer of one request
  unsigned batch_retries = 3;                       // further attempts of a batch that failed
  unsigned flag_retries = 3;                        // further attempts of a flag request that failed
  bool disable_geoip = true;                        // asks the service not to locate the sender by address
  // Requests to plain "http://" hosts are refused unless this is set (loopback collectors of tests).
  bool allow_plain_http = false;
};

struct FlagEvaluation {
  std::set<std::string> enabled;
  bool is_enabled(std::string_view key) const { return enabled.contains(std::string(key)); }
};

// Refused when the key is empty, the host is not an origin, or a setting is 0.
base::Result<void, std::string> check(const Options& options);

class Client {
 public:
  struct Impl;
  // Refused as `check` refuses, or when the HTTP client or the thread cannot be made.
  static base::Result<std::shared_ptr<Client>, std::string> build(Options options);
  ~Client();

  // Queues the event; never blocks on the network. Dropped when the queue is full or the client shut down.
  void capture(Event event);
  // Sends what is queued; false when not all of it left within `limit`.
  bool flush(std::chrono::milliseconds limit);
  // Sends what is queued for at most `limit`, then ends the thread: what has not left is dropped, and so is every
  // later capture. False when something was dropped or it had already been shut down.
  bool shutdown(std::chrono::milliseconds limit);
  // One flag request (with its retries), on the calling thread.
  base::Result<FlagEvaluation, std::string> evaluate_flags(const std::string& distinct_id);

  // Runs the before-send hook on the calling thread (the panic path, where no queue can be relied on) and, when it
  // keeps the event, queues it.
  void capture_now(Event event);

  const Options& options() const;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A fresh time-ordered UUID (version 7), in its 36-character text form.
std::string uuid_v7();

// The process-wide client, stored once: false (and the first stays) when one was already stored.
bool set_global(std::shared_ptr<Client> client);
std::shared_ptr<Client> global();

// Installs, at most once per process, the panic handling: `platform::base::fatal` and the `std::terminate`
// handler capture an "$exception" event (type "panic" or the exception's, its message, the raw stack frames)
// through the process-wide client with `capture_now`, then go on to what was installed before. False when it
// was installed already.
bool install_panic_handling();
// The event a panic becomes, with the frames of the calling thread (at most `max_frames`).
Event panic_event(std::string_view type, std::string_view message, std::size_t max_frames = 64);

}  // namespace platform::analytics
