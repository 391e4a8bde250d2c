/*
 * Remembers the last dial failure of each workstation and decides from it whether the next dial
 * runs or is answered at once. A dial passes through begin, which returns the remembered failure
 * or notes two generations, then runs with the lock released, then reaches judge, which compares
 * those generations before it stores or clears a failure. Meanwhile retry, reset and observe may
 * change the same table; the generations they raise are how judge learns of it.
 */
#include "src/connection/attempts.hpp"

#include <algorithm>
#include <limits>
#include <random>

#include "src/connection/state.hpp"

namespace connection::attempts {

namespace {

// The instant `delay` after `now`; none when it does not fit the clock.
std::optional<Instant> after(Instant now, std::chrono::nanoseconds delay) {
  if (delay > Instant::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<Instant::duration>(delay);
}

std::uint32_t next_attempt(std::uint32_t attempt) {
  return attempt == std::numeric_limits<std::uint32_t>::max() ? attempt : attempt + 1;
}

// A refusal repeated with the same meaning is reported once; the message is not compared.
bool same_refusal(const dial::DialError& a, const dial::DialError& b) {
  return a.code == b.code && a.status == b.status && a.kind == b.kind;
}

}  // namespace

Attempts::Attempts()
    : jitter_([engine = std::make_shared<std::mt19937_64>(std::random_device{}())] {
        // The engine sits behind a shared pointer so that copies of this function draw from one
        // sequence and a const call can still advance it.
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
      }) {}

boost::asio::awaitable<std::variant<Attempts::Remembered, Attempts::Noted>> Attempts::begin(
    const std::string& workstation, const Clock& now) {
  auto m = co_await memory.lock();
  auto entry = m->workstations.find(workstation);
  if (entry != m->workstations.end()) {
    const auto& failure = entry->second.failure;
    // The comparison is strict, so a dial at exactly retry_at runs.
    if (failure && (!failure->retry_at || *failure->retry_at > now()))
      co_return Remembered{failure->error, m->generation, failure->attempt};
  }
  // An absent entry is noted as generation 0, the value judge finds when it has to create the
  // entry itself.
  co_return Noted{entry == m->workstations.end() ? 0 : entry->second.generation, m->generation};
}

boost::asio::awaitable<Attempts::Judged> Attempts::judge(const std::string& workstation, Noted noted,
                                                         const dial::DialError* failed, const Clock& now) {
  auto m = co_await memory.lock();
  if (m->generation != noted.table)
    co_return Judged{std::nullopt, dial::DialError::from(api::ApiFailure::organization_changed()), 0, false};
  Workstation& entry = m->workstations[workstation];
  // A refusal that crosses a raised entry generation may describe a state that is gone, so it is
  // not stored. A success or a retryable failure is still judged.
  if (entry.generation != noted.entry && failed != nullptr && !failed->retryable)
    co_return Judged{std::nullopt, std::nullopt, 0, true};

  const std::optional<Failure>& previous = entry.failure;
  const std::uint32_t p = previous ? previous->attempt : 0;
  std::optional<dial::DialError> record;
  if (failed == nullptr) {
    // A success reports the retryable failure it ends; a refusal was already reported when it
    // arrived. The copy is taken before entry.failure changes, because previous refers to it.
    if (previous && previous->retryable()) record = previous->error;
  } else if (!failed->retryable && (!previous || previous->retryable() || !same_refusal(previous->error, *failed))) {
    record = *failed;
  }

  if (failed == nullptr) {
    entry.failure.reset();
    co_return Judged{std::move(record), std::nullopt, p, true};
  }
  const std::uint32_t attempt = next_attempt(p);
  const Instant at = now();
  std::chrono::nanoseconds delay = kRefusalMemory;
  if (failed->retryable)
    delay = std::max(state::backoff(attempt, jitter_()), failed->retry_after.value_or(std::chrono::nanoseconds(0)));
  // With a Retry-After of 120 s and a shorter back-off, both times lie 120 s after at. The second
  // time leaves out the back-off, so that retry can drop the back-off and still keep the service's
  // pause.
  entry.failure =
      Failure{*failed, after(at, delay), failed->retry_after ? after(at, *failed->retry_after) : std::nullopt, attempt};
  co_return Judged{std::move(record), std::nullopt, attempt, true};
}

boost::asio::awaitable<std::chrono::nanoseconds> Attempts::retry_delay(std::string workstation, Clock now) {
  auto m = co_await memory.lock();
  auto entry = m->workstations.find(workstation);
  if (entry == m->workstations.end() || !entry->second.failure) co_return std::chrono::nanoseconds(0);
  const Failure& failure = *entry->second.failure;
  if (!failure.retry_at) co_return kUntilClearedDelay;
  const Instant at = now();
  if (*failure.retry_at <= at) co_return std::chrono::nanoseconds(0);
  co_return std::chrono::duration_cast<std::chrono::nanoseconds>(*failure.retry_at - at);
}

boost::asio::awaitable<bool> Attempts::retrying(std::string workstation) {
  auto m = co_await memory.lock();
  auto entry = m->workstations.find(workstation);
  co_return entry != m->workstations.end() && entry->second.failure && entry->second.failure->retryable();
}

boost::asio::awaitable<void> Attempts::retry(std::string workstation, Clock now) {
  auto m = co_await memory.lock();
  Workstation& entry = m->workstations[workstation];
  // Raised even without a stored failure, so that judge drops a refusal from a dial still running.
  ++entry.generation;
  if (!entry.failure || !entry.failure->retryable()) {
    entry.failure.reset();
    co_return;
  }
  // The attempt count stays, so the next failure counts on from it.
  entry.failure->retry_at = entry.failure->error.retry_after ? entry.failure->service_retry_time : now();
}

boost::asio::awaitable<std::uint64_t> Attempts::generation() {
  auto m = co_await memory.lock();
  co_return m->generation;
}

boost::asio::awaitable<void> Attempts::reset() {
  auto m = co_await memory.lock();
  ++m->generation;
  // Entry generations start again at 0 after this; the raised table generation is what exposes a
  // dial begun earlier.
  m->workstations.clear();
}

boost::asio::awaitable<void> Attempts::observe(std::uint64_t noted,
                                               std::vector<std::pair<std::string, std::string>> states) {
  auto m = co_await memory.lock();
  if (m->generation != noted) co_return;
  for (auto& [id, state] : states) {
    Workstation& w = m->workstations[id];
    if (!w.observed) {
      w.observed = std::move(state);
    } else if (*w.observed != state) {
      ++w.generation;
      if (w.failure && !w.failure->retryable()) w.failure.reset();
      w.observed = std::move(state);
    }
  }
}

}  // namespace connection::attempts
