/*
 * Turns a telemetry policy into a running pipeline and filters what its analytics side sends.
 * `apply` first tries `extended`, which keeps the open pipeline; otherwise it closes that one,
 * takes a new generation number, builds and installs. The client's before-send hook remembers the
 * generation it was built for, so `admits` can drop events once the gate has moved on. The shared
 * state is the global `PIPELINE`, read here under `Locked`, and the atomics of the gate.
 */
#include "src/telemetry/apply.hpp"

#include <algorithm>
#include <array>

#include "src/telemetry/gate.hpp"
#include "src/telemetry/release.hpp"
#include "src/telemetry/sanitize.hpp"
#include "src/telemetry/telemetry.hpp"

namespace telemetry::pipeline {

namespace analytics = platform::analytics;

namespace {

// A key missing here is erased without an error: `status_code`, for one, never reaches the
// analytics side. The size must match the number of entries, since a spare slot would hold an
// empty string and so allow an empty key.
constexpr std::array<std::string_view, 17> kAllowed = {"area",
                                                       "code",
                                                       "count",
                                                       "command",
                                                       "outcome",
                                                       "failure",
                                                       "access_ms",
                                                       "duration_ms",
                                                       "handshake_ms",
                                                       "workstation_id",
                                                       "organization_id",
                                                       "$release_id",
                                                       "$feature_flag",
                                                       "$feature_flag_response",
                                                       "$debug_images",
                                                       "$exception_list",
                                                       "$process_person_profile"};

// The pipeline's analytics side: our client, fed the events `record` builds.
class Events : public Analytics {
 public:
  explicit Events(std::shared_ptr<analytics::Client> client) : client_(std::move(client)) {}
  // Only converts and hands over: the properties are moved out of the event, and the filter runs
  // later, in the client's before-send hook.
  void capture(AnalyticsEvent event) override {
    analytics::Event e;
    e.name = event.name();
    e.distinct_id = event.distinct_id();
    e.properties = std::move(event.properties());
    client_->capture(std::move(e));
  }
  bool flush(std::chrono::milliseconds limit) override { return client_->flush(limit); }
  bool shutdown(std::chrono::milliseconds limit) override { return client_->shutdown(limit); }
  // Passes on the client's error unchanged, and on success keeps just the `enabled` part of its
  // result.
  base::Result<FlagEvaluation, std::string> evaluate_flags(const std::string& distinct_id) override {
    auto r = client_->evaluate_flags(distinct_id);
    if (!r) return base::unexpected(std::move(r).error());
    return FlagEvaluation{std::move(r->enabled)};
  }

 private:
  std::shared_ptr<analytics::Client> client_;
};

}  // namespace

std::string display(PipelineFailure failure) {
  return std::string("PostHog ") + (failure == PipelineFailure::events ? "events" : "logs") +
         " couldn't be set up from the telemetry policy; telemetry is disabled.";
}

bool allowed_property(std::string_view key) noexcept {
  return std::find(kAllowed.begin(), kAllowed.end(), key) != kAllowed.end();
}

std::optional<analytics::Event> admits(analytics::Event event, std::uint64_t generation,
                                       const std::string& environment) {
  // Tested at sending time, because the gate may have closed, expired or changed generation while
  // the event waited in the queue.
  if (!gate::open_for(generation)) return std::nullopt;
  json::Value& props = event.properties;
  if (!props.is_object()) props = json::Value::object();
  // `erase` returns the element after the removed one, so the iterator is advanced by hand only
  // when a key is kept.
  for (auto it = props.begin(); it != props.end();) {
    if (allowed_property(it.key()))
      ++it;
    else
      it = props.erase(it);
  }
  if (auto it = props.find("$exception_list"); it != props.end()) *it = sanitize::exceptions(*it);
  // A value that isn't an array is replaced by an empty one, and a long list keeps only its first
  // `kMaxDebugImages` entries.
  if (auto it = props.find("$debug_images"); it != props.end()) {
    json::Value images = json::Value::array();
    if (it->is_array()) {
      const std::size_t n = std::min(it->size(), sanitize::kMaxDebugImages);
      for (std::size_t i = 0; i < n; ++i) images.push_back(sanitize::symbols((*it)[i]));
    }
    *it = std::move(images);
  }
  // Set after the filter, because these three keys aren't in the allowed list and would be erased;
  // values the event brought under the same names are lost.
  props["environment"] = environment;
  props["service"] = "quarn-desktop";
  props["release"] = std::string(RELEASE.get());
  return event;
}

// A true result has a side effect: the gate now has the new policy's expiry. A false one changes
// nothing. The lock is held from the comparison to the store.
bool extended(const policy::Policy& policy) {
  Locked guard;
  const auto& open = PIPELINE.pipeline;
  // The gate is asked before the expiry moves, so an expired pipeline is rebuilt rather than
  // revived.
  if (!open || !gate::allows(*open)) return false;
  if (open->host != policy.host || open->project_token != policy.project_token ||
      open->environment != policy.environment)
    return false;
  // The expiry is not compared: a new one on an unchanged policy only moves the gate.
  gate::GATE.expiry_ms.exchange(policy.expiry, std::memory_order_seq_cst);
  return true;
}

// The order decides which failure is reported and what must be undone. The analytics options are
// checked before the log side is built, so a policy that suits neither reports `events`.
base::Result<Pipeline, PipelineFailure> build(const policy::Policy& policy, std::uint64_t generation,
                                              const Settings& settings) {
  analytics::Options options;
  options.api_key = policy.project_token;
  options.host = policy.host;
  // The hook captures copies, since it outlives the `policy` reference.
  options.before_send = [generation, environment = policy.environment](analytics::Event e) {
    return admits(std::move(e), generation, environment);
  };
  options.on_error = [](std::string_view) { diagnostic(kExportFailed); };
  options.max_queue = settings.max_queue;
  options.flush_at = settings.flush_at;
  options.max_batch = settings.max_batch;
  options.flush_interval = settings.flush_interval;
  options.request_timeout = settings.request_timeout;
  options.batch_retries = settings.batch_retries;
  options.flag_retries = settings.flag_retries;
  options.disable_geoip = settings.disable_geoip;
  // Only the build's loopback origin is plain HTTP; the accepted hosts decide which origins arrive here at all.
  options.allow_plain_http = policy.host.starts_with("http://");

  if (!analytics::check(options)) return base::unexpected(PipelineFailure::events);
  auto logs = logs::logger_provider(policy, generation, settings.logs);
  if (!logs) return base::unexpected(PipelineFailure::logs);
  // The log provider already exists here, so a failure must shut it down; it was never installed,
  // hence the zero wait.
  auto client = analytics::Client::build(std::move(options));
  if (!client) {
    (void)(*logs)->shutdown(std::chrono::milliseconds(0));
    return base::unexpected(PipelineFailure::events);
  }
  Pipeline p;
  p.host = policy.host;
  p.project_token = policy.project_token;
  p.environment = policy.environment;
  p.events = std::make_shared<Events>(std::move(*client));
  p.logs = std::move(*logs);
  p.generation = generation;
  return p;
}

void apply(const std::optional<policy::Policy>& policy, std::uint64_t epoch, const Settings& settings) {
  if (!policy) {
    close();
    return;
  }
  if (extended(*policy)) return;
  // Closing comes before building, so a failed build leaves no pipeline open instead of the one
  // made for the previous policy.
  close();
  // `fetch_add` returns the old value: with the counter at 4 this pipeline gets 4 and the counter
  // becomes 5. The number is spent even if the build fails, so it isn't handed out twice.
  const std::uint64_t generation = gate::GATE.next_generation.fetch_add(1, std::memory_order_seq_cst);
  auto built = build(*policy, generation, settings);
  if (!built) {
    diagnostic(display(built.error()));
    return;
  }
  (void)install(std::move(*built), policy->expiry, epoch);
}

}  // namespace telemetry::pipeline
