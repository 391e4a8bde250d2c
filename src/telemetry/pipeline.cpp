/*
 * Owns the process-wide gate and the slot with the open pipeline, and moves pipelines in and out
 * of it. Changes to the slot are made under its lock, while the gate is atomic so that exporters
 * can ask it without locking. A pipeline is always taken out under the lock and stopped after it
 * is released, because stopping may wait on the network. Replacing or closing shuts the gate first
 * and discards what is queued; exiting stops first and shuts afterwards, so the queue can still
 * leave.
 */
#include "src/telemetry/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <thread>

#include "platform/rt/runtime.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/panics.hpp"
#include "src/telemetry/telemetry.hpp"

namespace telemetry {

namespace gate {

Gate GATE;

// Generation 0 stands for a shut gate and so never matches. The expiry is exclusive: with
// expiry_ms 1000 the gate is open at 999 and shut at 1000.
bool open_for(std::uint64_t generation) noexcept {
  return generation != 0 && GATE.open_generation.load(std::memory_order_seq_cst) == generation &&
         platform::base::now_ms() < GATE.expiry_ms.load(std::memory_order_seq_cst);
}

bool allows(const pipeline::Pipeline& pipeline) noexcept { return open_for(pipeline.generation); }

}  // namespace gate

namespace pipeline {

Slot PIPELINE;

namespace {

// A default thread id means that nobody holds the lock; no running thread has that id.
std::atomic<std::thread::id> g_owner{};

void shut_gate() {
  // The generation is cleared first, since that alone already makes open_for fail for every
  // pipeline.
  gate::GATE.open_generation.exchange(0, std::memory_order_seq_cst);
  gate::GATE.expiry_ms.exchange(0, std::memory_order_seq_cst);
}

// The time until the deadline, at most the cap and never negative: 1200 ms left under a cap of
// 3000 gives 1200, and a passed deadline gives 0.
std::chrono::milliseconds left(base::Instant deadline, std::chrono::milliseconds cap) {
  const auto now = base::monotonic_now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  return std::min(cap, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
}

}  // namespace

AnalyticsEvent::AnalyticsEvent(std::string name, std::optional<std::string> distinct_id)
    : name_(std::move(name)), distinct_id_(std::move(distinct_id)) {}

// Writes the value once as a trial and throws the text away; the strict handler raises on invalid
// UTF-8. After a refusal the properties are unchanged, while a success replaces an earlier value
// of the same key.
base::Result<void, std::string> AnalyticsEvent::insert(const std::string& key, json::Value value) {
  try {
    (void)value.dump(-1, ' ', false, json::Value::error_handler_t::strict);
  } catch (const json::Value::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
  properties_[key] = std::move(value);
  return {};
}

json::Value AnalyticsEvent::take(const std::string& key) {
  auto it = properties_.find(key);
  if (it == properties_.end()) return json::Value();
  json::Value v = std::move(*it);
  properties_.erase(it);
  return v;
}

// The member initialiser takes the lock before the body runs, so the owner is written only by the
// thread that holds it.
Locked::Locked() : guard_(PIPELINE.lock) { g_owner.store(std::this_thread::get_id()); }
// Runs before guard_ is destroyed and unlocks. Clearing the owner after unlocking could wipe the
// mark of the next holder.
Locked::~Locked() { g_owner.store(std::thread::id{}); }

bool held_by_this_thread() noexcept { return g_owner.load() == std::this_thread::get_id(); }

// The mutex is not recursive, so the action must not call anything that takes Locked again, such
// as close or install.
void with_active(const std::function<void(Pipeline&)>& action) {
  Locked guard;
  if (PIPELINE.pipeline && gate::allows(*PIPELINE.pipeline)) action(*PIPELINE.pipeline);
}

std::shared_ptr<Analytics> active_events() {
  if (held_by_this_thread()) return nullptr;
  Locked guard;
  if (PIPELINE.pipeline && gate::allows(*PIPELINE.pipeline)) return PIPELINE.pipeline->events;
  return nullptr;
}

// The analytics side goes first and the log side gets what remains: with 4750 ms in all, a flush
// that takes 3000 leaves the logs 1750.
void stop(Pipeline pipeline, base::Instant deadline) {
  if (pipeline.events && !pipeline.events->shutdown(left(deadline, kEventsShutdownLimit))) diagnostic(kExportFailed);
  if (pipeline.logs && !pipeline.logs->shutdown(left(deadline, kLogsShutdownLimit))) diagnostic(kExportFailed);
}

// The sum of both limits, so a slow analytics side cannot eat into the log side's 3 s.
void stop(Pipeline pipeline) {
  stop(std::move(pipeline), base::monotonic_now() + kEventsShutdownLimit + kLogsShutdownLimit);
}

void retire(Pipeline pipeline) {
  // The closure owns the pipeline, so it lives on after this function has returned.
  boost::asio::post(platform::rt::runtime().blocking_pool(),
                    [p = std::make_shared<Pipeline>(std::move(pipeline))]() mutable { stop(std::move(*p)); });
}

void close() {
  std::optional<Pipeline> retired;
  {
    Locked guard;
    shut_gate();
    retired.swap(PIPELINE.pipeline);
  }
  // Stopped after the lock is released, with the gate already shut: what it still holds is discarded.
  if (retired) retire(std::move(*retired));
}

bool install(Pipeline pipeline, std::uint64_t expiry_ms, std::uint64_t epoch) {
  std::optional<Pipeline> retired;
  bool installed = false;
  {
    Locked guard;
    // Compared under the lock, so no other install or close can come between this check and the
    // swap.
    if (identity::EPOCH.load(std::memory_order_seq_cst) == epoch) {
      // Shut, set the expiry, then open. Writing the expiry while the old generation was still
      // open would lengthen or shorten the old pipeline's time.
      gate::GATE.open_generation.exchange(0, std::memory_order_seq_cst);
      gate::GATE.expiry_ms.exchange(expiry_ms, std::memory_order_seq_cst);
      gate::GATE.open_generation.exchange(pipeline.generation, std::memory_order_seq_cst);
      retired = std::exchange(PIPELINE.pipeline, std::move(pipeline));
      installed = true;
    } else {
      // The gate never opened for this generation, so whatever the pipeline holds is discarded as
      // it stops.
      retired = std::move(pipeline);
    }
  }
  if (retired) retire(std::move(*retired));
  return installed;
}

bool install(std::shared_ptr<Analytics> events, std::uint64_t expiry_ms, std::uint64_t epoch) {
  Pipeline p;
  p.events = std::move(events);
  // The number is used up even if the install is then refused; a gap does no harm, whereas a
  // reused number could let an old pipeline through.
  p.generation = gate::GATE.next_generation.fetch_add(1, std::memory_order_seq_cst);
  return install(std::move(p), expiry_ms, epoch);
}

void exit_sequence() {
  // Each side may overrun its share by the moment it takes to abandon a request and end its thread: keep a margin.
  const base::Instant deadline = base::monotonic_now() + kExitLimit - std::chrono::milliseconds(250);
  std::optional<Pipeline> open;
  {
    Locked guard;
    // With the slot empty, with_active and active_events find nothing, so no new events join while
    // the pipeline stops.
    open.swap(PIPELINE.pipeline);
  }
  // The gate is still open while it stops, so the session's last events and records leave.
  if (open) stop(std::move(*open), deadline);
  shut_gate();
  // The relay gets only what is left before the shared deadline, possibly 0 ms.
  panics::shutdown_relay(left(deadline, kExitLimit));
}

}  // namespace pipeline

}  // namespace telemetry
