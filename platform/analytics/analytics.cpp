/*
 * Runs a worker thread that drains a queue of events into JSON batches and posts them over HTTP,
 * and turns fatal errors into events for the same queue. Callers and the worker meet in Impl: one
 * mutex guards the queue and its progress state, and one condition variable carries both calls for
 * work and word of progress. The mutex is free while a batch is hooked, posted and retried. Flag
 * requests bypass the queue and use the same retry loop on the caller's thread. The worker starts
 * last in build, and shutdown joins it before Impl goes away.
 */
#include "platform/analytics/analytics.hpp"

#include <atomic>
#include <boost/stacktrace/stacktrace.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "platform/base/fatal.hpp"
#include "platform/base/time.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/http/blocking.hpp"

namespace platform::analytics {

namespace {

using Clock = base::MonotonicClock;
using std::chrono::milliseconds;

// Fills from the right, four bits to a digit, so short values are padded with zeros and higher
// bits are cut off: hex(0x2f, 4) is "002f", hex(0x12f, 2) is "2f".
std::string hex(std::uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0xf];
  return out;
}

// "2026-12-16T20:00:13.123Z"
std::string iso_utc(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // tm counts years from 1900 and months from 0, hence the two additions. The milliseconds keep
  // three digits, so 5 prints as .005.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ms % 1000));
  return buf;
}

bool is_origin(std::string_view host, bool allow_plain_http) {
  std::string_view rest;
  if (host.starts_with("https://"))
    rest = host.substr(8);
  else if (allow_plain_http && host.starts_with("http://"))
    rest = host.substr(7);
  else
    return false;
  if (rest.empty()) return false;
  for (char c : rest)
    if (c == '/' || c == '?' || c == '#' || c == '@' || static_cast<unsigned char>(c) <= ' ') return false;
  return true;
}

// Worth another attempt: no answer at all, a server failure or a request to slow down.
bool transient(const base::Result<http::Response, http::Error>& r) {
  return !r || r->status >= 500 || r->status == 429;
}

std::string reason_of(const base::Result<http::Response, http::Error>& r) {
  if (!r) return r.error().message;
  return "the analytics service answered " + http::status_text(r->status);
}

}  // namespace

struct Client::Impl {
  Options options;
  http::BlockingSender sender;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Event> queue;
  // Events taken off the queue whose send hasn't returned. Without this count flush would see an
  // empty queue while the last batch is still on its way.
  std::size_t in_flight = 0;
  // Goes up with each flush. run keeps its own count of those served, so a difference means a
  // flush still waits for the queue to empty.
  std::uint64_t flushes_asked = 0;
  // Set once by shutdown and never cleared; from then on nothing more is queued.
  bool shutting = false;
  bool ended = false;
  // Makes shutdown answer false. The worker sets it for a batch that fails or events left over
  // during shutdown, and shutdown itself when its limit passes.
  bool dropped = false;
  Clock::time_point drain_deadline{};
  std::thread worker;

  Impl(Options o, http::Client c) : options(std::move(o)), sender(std::move(c)) {}

  void report(std::string_view reason) {
    if (options.on_error) options.on_error(reason);
  }

  // The ids and the timestamp are made once, while the batch is built, so post repeats them
  // unchanged on a retry.
  json::Value wire(Event e) {
    json::Value v = json::Value::object();
    v["event"] = std::move(e.name);
    v["distinct_id"] = e.distinct_id ? std::move(*e.distinct_id) : uuid_v7();
    v["properties"] = std::move(e.properties);
    v["uuid"] = uuid_v7();
    v["timestamp"] = iso_utc(base::now_ms());
    return v;
  }

  base::Result<http::Response, http::Error> post(const std::string& path, const json::Value& body, unsigned retries,
                                                 Clock::time_point cap) {
    // The caller gets this error when the loop ends before any attempt; otherwise r holds the
    // outcome of the last one.
    base::Result<http::Response, http::Error> r = base::unexpected(http::Error{"not sent"});
    // `retries` counts the further attempts: 3 allow 4 posts, whose deadlines at the default 3000
    // ms add up to 12 s unless `cap` comes first.
    for (unsigned attempt = 0; attempt <= retries; ++attempt) {
      auto deadline = Clock::now() + options.request_timeout;
      // Near the end of a shutdown an attempt gets only what is left: with 500 ms to go it has 500
      // ms, not the full timeout.
      if (cap < deadline) deadline = cap;
      if (sender.stopped() || Clock::now() >= deadline) break;
      http::Request request;
      request.method = "POST";
      request.url = options.host + path;
      request.headers = {{"Content-Type", "application/json"}};
      request.body = json::dump(body);
      r = sender.send(std::move(request), deadline);
      if (!transient(r)) break;
    }
    return r;
  }

  // One batch, hook first; returns whether it left (or nothing was left to send).
  bool send(std::vector<Event> batch, Clock::time_point cap) {
    json::Value events = json::Value::array();
    for (Event& e : batch) {
      std::optional<Event> kept = options.before_send ? options.before_send(std::move(e)) : std::optional(std::move(e));
      if (kept) events.push_back(wire(std::move(*kept)));
    }
    // When the hook dropped the whole batch there is nothing to post, and that counts as sent, not
    // as a failure.
    if (events.empty()) return true;
    json::Value body = json::Value::object();
    body["api_key"] = options.api_key;
    body["batch"] = std::move(events);
    if (options.disable_geoip) body["disable_geoip"] = true;
    auto r = post("/batch/", body, options.batch_retries, cap);
    if (r && r->status >= 200 && r->status < 300) return true;
    // Comes after post has used up its retries, so a failed batch is reported once and not once
    // per attempt.
    report(reason_of(r));
    return false;
  }

  void run() {
    std::unique_lock guard(lock);
    std::uint64_t flushes_done = 0;
    auto next = Clock::now() + options.flush_interval;
    for (;;) {
      // Wakes early for a shutdown, for enough events, or for a flush not yet served, and
      // otherwise at `next`. A flush of an empty queue is left out of the condition because there
      // is no batch to take for it.
      changed.wait_until(guard, next, [&] {
        return shutting || queue.size() >= options.flush_at || (flushes_asked != flushes_done && !queue.empty());
      });
      const bool due = Clock::now() >= next;
      if (queue.empty()) {
        flushes_done = flushes_asked;
        changed.notify_all();
        if (shutting) break;
        // Without a new time the wait would return at once on every round while the queue stays
        // empty, and the loop would spin.
        if (due) next = Clock::now() + options.flush_interval;
        continue;
      }
      if (!(due || shutting || queue.size() >= options.flush_at || flushes_asked != flushes_done)) continue;
      std::vector<Event> batch;
      // Takes the oldest events first and at most one request's worth; the rest waits for the next
      // round.
      while (!queue.empty() && batch.size() < options.max_batch) {
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
      in_flight = batch.size();
      // Only a batch taken during shutdown is bound by its deadline. One taken earlier has no cap
      // and is cut short through sender.stop().
      const Clock::time_point cap = shutting ? drain_deadline : Clock::time_point::max();
      // The hooks and the network run without the lock, so captures go on meanwhile and a hook may
      // itself call capture without deadlock.
      guard.unlock();
      const bool sent = send(std::move(batch), cap);
      guard.lock();
      in_flight = 0;
      if (!sent && shutting) dropped = true;
      // While events remain, the flush stays unserved and the next wait returns at once. With a
      // max_batch of 20, a flush of 50 events goes out as 20, 20 and 10.
      if (queue.empty()) flushes_done = flushes_asked;
      changed.notify_all();
      if (shutting && Clock::now() >= drain_deadline) break;
      // The interval counts from the end of a send, so a slow request puts off the next timed
      // batch.
      next = Clock::now() + options.flush_interval;
    }
    if (!queue.empty()) dropped = true;
    queue.clear();
    ended = true;
    changed.notify_all();
  }
};

base::Result<void, std::string> check(const Options& options) {
  if (options.api_key.empty()) return base::unexpected(std::string("the analytics key is empty"));
  if (!options.host.empty() && !is_origin(options.host, options.allow_plain_http))
    return base::unexpected(std::string("the analytics host is not an origin"));
  // The retry counts may be 0, which means a single attempt. A flush_at above max_queue is
  // accepted too: captures then never reach it, and batches start by the interval, a flush or
  // shutdown.
  if (options.max_queue == 0 || options.flush_at == 0 || options.max_batch == 0 ||
      options.flush_interval.count() <= 0 || options.request_timeout.count() <= 0)
    return base::unexpected(std::string("an analytics setting is 0"));
  return {};
}

base::Result<std::shared_ptr<Client>, std::string> Client::build(Options options) {
  if (auto ok = check(options); !ok) return base::unexpected(std::move(ok).error());
  // Comes after check, which lets an empty host pass.
  if (options.host.empty()) options.host = std::string(kDefaultHost);
  auto client = http::bounded_client(options.request_timeout, "quarn-desktop");
  if (!client) return base::unexpected(client.error().message);
  auto impl = std::make_unique<Impl>(std::move(options), std::move(*client));
  // The worker can keep this plain pointer because Impl stays at its heap address when the
  // unique_ptr moves into the Client.
  Impl* raw = impl.get();
  try {
    raw->worker = std::thread([raw] { raw->run(); });
  } catch (const std::system_error&) {
    return base::unexpected(std::string("the analytics thread could not be started"));
  }
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The worker uses Impl through a plain pointer, so it has to be joined before impl_ is destroyed.
// A limit of 0 leaves queued events no time to go out; call shutdown first to send them.
Client::~Client() { (void)shutdown(milliseconds(0)); }

const Options& Client::options() const { return impl_->options; }

void Client::capture(Event event) {
  std::lock_guard guard(impl_->lock);
  if (impl_->shutting || impl_->queue.size() >= impl_->options.max_queue) return;
  impl_->queue.push_back(std::move(event));
  // Below flush_at the worker is left asleep and finds the event at its interval. All waiters are
  // notified because flush and shutdown wait on the same condition variable.
  if (impl_->queue.size() >= impl_->options.flush_at) impl_->changed.notify_all();
}

void Client::capture_now(Event event) {
  // The hook runs before the lock is taken, so it may use the client itself.
  std::optional<Event> kept =
      impl_->options.before_send ? impl_->options.before_send(std::move(event)) : std::optional(std::move(event));
  if (!kept) return;
  std::lock_guard guard(impl_->lock);
  // Goes to the front and ignores max_queue, so a full queue can't keep a panic out.
  if (!impl_->shutting) impl_->queue.push_front(std::move(*kept));
}

bool Client::flush(milliseconds limit) {
  std::unique_lock guard(impl_->lock);
  if (impl_->ended) return impl_->queue.empty();
  ++impl_->flushes_asked;
  impl_->changed.notify_all();
  // Waits for the queue and the batch under way. An event given up after its retries counts as
  // gone, and events captured meanwhile are waited for too.
  return impl_->changed.wait_for(guard, limit,
                                 [&] { return impl_->ended || (impl_->queue.empty() && impl_->in_flight == 0); }) &&
         impl_->queue.empty() && impl_->in_flight == 0;
}

bool Client::shutdown(milliseconds limit) {
  Impl& s = *impl_;
  const auto deadline = Clock::now() + limit;
  {
    std::unique_lock guard(s.lock);
    if (s.shutting) {
      // A second shutdown finds nothing to do.
      guard.unlock();
      // A call from the worker, for example out of a hook, skips the join, since a thread can't
      // join itself.
      if (s.worker.joinable() && s.worker.get_id() != std::this_thread::get_id()) s.worker.join();
      return false;
    }
    s.shutting = true;
    s.drain_deadline = deadline;
    s.changed.notify_all();
    if (!s.changed.wait_until(guard, deadline, [&] { return s.ended; })) {
      // What is in flight at the limit is dropped.
      s.dropped = true;
      guard.unlock();
      // Comes before the join: post checks stopped() ahead of each attempt, so the worker doesn't
      // go through its remaining retries.
      s.sender.stop();
    }
  }
  // The lock must be free here, because run takes it again after a send and needs it to finish.
  if (s.worker.joinable()) s.worker.join();
  std::lock_guard guard(s.lock);
  return !s.dropped;
}

base::Result<FlagEvaluation, std::string> Client::evaluate_flags(const std::string& distinct_id) {
  json::Value body = json::Value::object();
  body["api_key"] = impl_->options.api_key;
  body["distinct_id"] = distinct_id;
  // Blocks the caller through all attempts, with no cap from a shutdown.
  auto r = impl_->post("/decide/?v=3", body, impl_->options.flag_retries, Clock::time_point::max());
  if (!r || r->status < 200 || r->status >= 300) {
    const std::string reason = reason_of(r);
    impl_->report(reason);
    return base::unexpected(reason);
  }
  FlagEvaluation out;
  // With exceptions turned off, a body that isn't JSON gives a value that is no object, so the
  // check below catches it too.
  json::Value answer = json::Value::parse(r->body, nullptr, false);
  if (!answer.is_object() || !answer.contains("featureFlags") || !answer["featureFlags"].is_object()) {
    const std::string reason = "the analytics service's flags couldn't be read";
    impl_->report(reason);
    return base::unexpected(reason);
  }
  for (auto it = answer["featureFlags"].begin(); it != answer["featureFlags"].end(); ++it) {
    const json::Value& v = it.value();
    // true or a non-empty variant name turns a flag on; false, "", null and numbers leave it out
    // of the set.
    if ((v.is_boolean() && v.get<bool>()) || (v.is_string() && !v.get_ref<const std::string&>().empty()))
      out.enabled.insert(it.key());
  }
  return out;
}

std::string uuid_v7() {
  const std::uint64_t ms = base::now_ms() & 0xffffffffffffULL;
  std::string r = crypto::random_bytes(10);
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(r[i])); };
  // Twelve random bits, leaving room for the version digit: bytes ab cd give 0xbcd, printed as
  // "7bcd".
  const std::uint64_t rand_a = ((byte(0) << 8) | byte(1)) & 0x0fff;
  std::uint64_t rand_b = 0;
  for (std::size_t i = 2; i < 10; ++i) rand_b = (rand_b << 8) | byte(i);
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
  rand_b = (rand_b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // the variant
  return hex(ms >> 16, 8) + "-" + hex(ms & 0xffff, 4) + "-" + hex(0x7000 | rand_a, 4) + "-" + hex(rand_b >> 48, 4) +
         "-" + hex(rand_b & 0xffffffffffffULL, 12);
}

namespace {

std::atomic<std::shared_ptr<Client>> g_global;
std::atomic<bool> g_panic_installed{false};
base::FatalHook g_previous_fatal = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void capture_panic(std::string_view type, std::string_view message) {
  if (auto client = g_global.load()) client->capture_now(panic_event(type, message));
}

void on_fatal(std::string_view message) {
  capture_panic("panic", message);
  if (g_previous_fatal) g_previous_fatal(message);
}

void on_terminate() {
  std::string type = "terminate";
  std::string message = "terminate called";
  // Null when terminate was called with no exception being handled; the default texts above then
  // stand.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      type = typeid(e).name();
      message = e.what();
    } catch (...) {
      message = "an exception of unknown type";
    }
  }
  capture_panic(type, message);
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return, so this ends the process when there is no earlier handler
  // or it comes back.
  std::abort();
}

}  // namespace

bool set_global(std::shared_ptr<Client> client) {
  std::shared_ptr<Client> none;
  // Stores only while the pointer is still null, in one atomic step, so of two racing callers just
  // one succeeds.
  return g_global.compare_exchange_strong(none, std::move(client));
}

std::shared_ptr<Client> global() { return g_global.load(); }

bool install_panic_handling() {
  // exchange lets one caller through. A second installation would save on_fatal and on_terminate
  // as their own predecessors, and they would call themselves without end.
  if (g_panic_installed.exchange(true)) return false;
  g_previous_fatal = base::set_fatal_hook(on_fatal);
  g_previous_terminate = std::set_terminate(on_terminate);
  return true;
}

Event panic_event(std::string_view type, std::string_view message, std::size_t max_frames) {
  json::Value frames = json::Value::array();
  // Skip this function's own frame; the panic's site comes first.
  const boost::stacktrace::stacktrace trace(1, max_frames);
  for (const boost::stacktrace::frame& f : trace) {
    json::Value frame = json::Value::object();
    frame["instruction_addr"] = "0x" + hex(reinterpret_cast<std::uintptr_t>(f.address()), 16);
    frame["platform"] = "native";
    frame["in_app"] = true;
    frames.push_back(std::move(frame));
  }
  json::Value exception = json::Value::object();
  exception["type"] = std::string(type);
  exception["value"] = std::string(message);
  exception["mechanism"] = json::Value{{"handled", false}, {"type", "generic"}};
  exception["stacktrace"] = json::Value{{"type", "raw"}, {"frames", std::move(frames)}};
  Event e;
  e.name = "$exception";
  e.properties["$exception_list"] = json::Value::array({std::move(exception)});
  e.properties["$exception_level"] = "fatal";
  return e;
}

}  // namespace platform::analytics
