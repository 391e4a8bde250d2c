#include "src/connection/remote_calls.hpp"

#include <algorithm>
#include <utility>

#include "platform/base/memory.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "src/telemetry/telemetry.hpp"

namespace ssh {

namespace asio = boost::asio;
namespace base = platform::base;
namespace rt = platform::rt;

asio::awaitable<void> CancelSignal::wait() const {
  auto listener = notify_.listen();  // before the flag is read: a fire in between is counted
  if (fired()) co_return;
  co_await listener.wait();
}

asio::awaitable<void> cancelled(std::shared_ptr<const CancelSignal> signal) {
  if (signal) {
    co_await signal->wait();
    co_return;
  }
  rt::Notify never;  // nobody fires it: only the caller's cancellation ends this wait
  co_await never.wait();
}

std::optional<telemetry::events::EventFields> lane_wait_fields(std::chrono::nanoseconds waited, Lane lane) {
  if (waited < kLaneWaitReported) return std::nullopt;
  telemetry::events::EventFields fields;
  fields.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  fields.code = telemetry::events::Code::fixed(lane == Lane::background ? "background" : "interactive");
  return fields;
}

asio::awaitable<base::Result<rt::SemaphorePermit, std::string>> RemoteCalls::permit() const {
  const auto started = rt::Clock::now();
  rt::Semaphore& lane_semaphore = lane == Lane::background ? lanes->background : lanes->interactive;
  auto acquire = lane_semaphore.acquire();
  auto stop = cancelled(cancel);
  auto raced = co_await rt::select(std::move(acquire), std::move(stop));
  if (raced.winner == 1) co_return base::unexpected(std::string(kCallCancelled));  // a permit got as well goes back
  auto granted = std::move(*raced.first);
  if (!granted) co_return base::unexpected(std::string(call_relay::kClosedBeforeAnswer));
  if (auto fields = lane_wait_fields(rt::Clock::now() - started, lane))
    telemetry::record(telemetry::events::EventKind::lane_wait, *fields);
  co_return std::move(*granted);
}

asio::awaitable<base::Result<CallOutput, std::string>> RemoteCalls::relayed(std::string command, std::string input,
                                                                            OutputWatcher watch) const {
  auto permit_held = co_await permit();
  if (!permit_held) co_return base::unexpected(std::move(permit_held).error());
  if (input.size() > kMaxInput) co_return base::unexpected(std::string(kInputTooLarge));
  auto link = co_await relay->link(connection);
  if (!link) co_return base::unexpected(std::move(link).error());
  auto call = relay->start(*link, command, input);
  if (!call) co_return base::unexpected(std::move(call).error());
  // The call is unregistered (its PendingCall dropped) before the permit goes back.
  co_return co_await relayed_output(*call, std::move(watch));
}

asio::awaitable<base::Result<CallOutput, std::string>> RemoteCalls::relayed_output(call_relay::PendingCall& call,
                                                                                   OutputWatcher watch) const {
  // Each chunk is appended as it arrives and freed at once, so the relay's next chunk reuses its memory: gathering
  // them for one join at the end faulted in fresh pages for every chunk and again for the joined copy, after the
  // last chunk had come. The text grows by doubling (a copy of at most what came before, while the relay goes on).
  std::string out, err;
  auto append = [](std::string& whole, std::string&& chunk) {
    if (whole.empty()) {
      whole = std::move(chunk);
      return;
    }
    if (whole.size() + chunk.size() > whole.capacity())
      base::reserve_large(whole, std::max(whole.size() + chunk.size(), 2 * whole.capacity()));
    whole += chunk;
    std::string().swap(chunk);
  };
  // The watcher sees the output once per burst rather than per chunk, and only when it grew.
  bool grew = false;
  auto show = [&] {
    if (grew && watch) watch(out);
    grew = false;
  };
  // One event: none while the call goes on, else what the call returns.
  using Outcome = std::optional<base::Result<CallOutput, std::string>>;
  auto take = [&](call_relay::RelayEvent& event) -> Outcome {
    if (auto* chunk = std::get_if<call_relay::Output>(&event)) {
      const bool to_out = chunk->stream == call_relay::Stream::out;
      grew = grew || (to_out && !chunk->bytes.empty());
      append(to_out ? out : err, std::move(chunk->bytes));
      return std::nullopt;
    }
    if (auto* finished = std::get_if<call_relay::Finished>(&event)) {
      return CallOutput{std::move(out), std::move(err), finished->exit};
    }
    return base::unexpected(std::move(std::get<call_relay::Failed>(event).message));
  };
  for (;;) {
    // What already arrived is taken in one step: the timed, cancellable wait (and its hop off this thread) is paid
    // only when the queue is empty, not once per chunk. The idle limit is still measured from the last chunk.
    for (auto burst = call.ready(); !burst.empty(); burst = call.ready()) {
      if (cancel && cancel->fired()) {
        call.cancel();
        co_return base::unexpected(std::string(kCallCancelled));
      }
      for (auto& event : burst)
        if (auto done = take(event)) co_return std::move(*done);
      show();
    }
    show();  // a chunk that came alone (taken below) is shown with the burst after it, or here
    const auto deadline = rt::Clock::now() + idle_limit;
    auto event = call.next();
    auto stop = cancelled(cancel);
    auto either = rt::select(std::move(event), std::move(stop));
    auto waited = co_await rt::timeout_at(deadline, std::move(either));
    if (!waited) {
      call.cancel();
      co_return base::unexpected(std::string(kTookTooLong));
    }
    if (waited->winner == 1) {
      call.cancel();
      co_return base::unexpected(std::string(kCallCancelled));
    }
    std::optional<call_relay::RelayEvent>& next = *waited->first;
    if (!next) co_return base::unexpected(std::string(call_relay::kClosedBeforeAnswer));
    if (auto done = take(*next)) co_return std::move(*done);
  }
}

}  // namespace ssh
