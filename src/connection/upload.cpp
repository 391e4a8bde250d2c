/*
 * Runs one command on its own session channel while a separate task feeds its input, so output is
 * collected during the write. That task and an optional one watching for the caller's cancel
 * report through a shared queue. The loop in upload_on waits for a report or a channel event,
 * whichever comes first, under a deadline that depends on the stage reached. Leaving the coroutine
 * cancels both tasks.
 */
#include "src/connection/upload.hpp"

#include <optional>
#include <variant>

#include "platform/rt/channel.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"

namespace ssh {

namespace asio = boost::asio;
namespace base = platform::base;
namespace pssh = platform::ssh;
namespace rt = platform::rt;
using Kind = pssh::ChannelEvent::Kind;

namespace {

// What the upload's two helpers report: the input handed over (or its failure), the caller's cancel.
struct Written {
  pssh::Result<void> result;
};
struct CancelFired {};
using Side = std::variant<Written, CancelFired>;

asio::awaitable<void> write_input(pssh::Channel channel, std::string input, rt::Sender<Side> report) {
  pssh::Result<void> written;
  // Empty input skips the write but still sends the end of input, which a command reading to the
  // end waits for.
  if (!input.empty()) written = co_await channel.write(std::move(input));
  // Skipped after a failed write, so that the first error is the one reported.
  if (written) written = co_await channel.send_eof();
  (void)report.send(Written{std::move(written)});
}

asio::awaitable<void> watch_cancel(CancelWait cancel, rt::Sender<Side> report) {
  co_await cancel();
  (void)report.send(CancelFired{});
}

// Cancels a helper task when the upload is over, however it ends.
struct Helper {
  // Stays empty when the caller gave no cancel, hence the check in the destructor.
  rt::Task<void> task;
  ~Helper() {
    if (task.valid()) task.cancel();
  }
};

}  // namespace

asio::awaitable<base::Result<CallOutput, std::string>> upload_on(pssh::Client connection, std::string command,
                                                                 std::string input, CancelWait cancel,
                                                                 UploadLimits limits) {
  auto channel = co_await open_session(std::move(connection));
  if (!channel) co_return base::unexpected(std::move(channel).error());
  auto exec = co_await channel->exec(std::move(command));
  if (auto r = co_await or_close(std::move(exec), *channel); !r) co_return base::unexpected(std::move(r).error());

  auto [report, side] = rt::channel<Side>();
  Helper writer{rt::spawn(write_input(*channel, std::move(input), report))};
  Helper canceller;
  if (cancel) canceller.task = rt::spawn(watch_cancel(std::move(cancel), report));

  // Fixed once, so output arriving meanwhile doesn't extend the time for the input. The silence
  // deadline is instead computed afresh on each turn: with the defaults, 600 s in total for the
  // input, then 60 s per message.
  const auto input_deadline = rt::Clock::now() + limits.input;
  CallOutput out;
  bool writing = true;
  bool finished = false;
  std::optional<pssh::Error> write_failed;
  for (;;) {
    // Once the answer is complete (or the input can't go), the close is only waited for a moment.
    const auto deadline = finished || write_failed ? rt::Clock::now() + limits.after_end
                          : writing                ? input_deadline
                                                   : rt::Clock::now() + limits.silence;
    auto event = next_event(*channel);
    auto helper = side.receive();
    auto both = rt::select(std::move(event), std::move(helper));
    auto turn = co_await rt::timeout_at(deadline, std::move(both));
    if (!turn) {
      (void)co_await channel->close();
      if (finished) break;
      if (write_failed) co_return base::unexpected(std::move(write_failed->message));
      co_return base::unexpected(std::string(kTookTooLong));
    }
    // Handled before the channel event, so a cancel wins over an event delivered in the same turn.
    if (turn->second && *turn->second) {
      if (auto* written = std::get_if<Written>(&**turn->second)) {
        writing = false;
        // Doesn't return yet: an exit status may still arrive within after_end, and it takes
        // precedence over the write error.
        if (!written->result) write_failed = std::move(written->result.error());
      } else {
        (void)co_await channel->close();
        co_return base::unexpected(std::string(kCallCancelled));
      }
    }
    if (turn->first) {
      auto& ev = *turn->first;
      if (!ev || ev->kind == Kind::close) break;
      if (ev->kind == Kind::data) {
        out.out += ev->bytes;
      } else if (ev->kind == Kind::extended_data) {
        out.err += ev->bytes;
      } else if (ev->kind == Kind::exit_status) {
        out.exit = ev->exit_status;
        finished = true;
      } else if (ev->kind == Kind::exit_signal) {
        // A signal also completes the answer, but out.exit is left unset.
        finished = true;
      }
    }
  }
  // A command that ended without reading all its input has still answered.
  if (finished) co_return out;
  if (write_failed) co_return base::unexpected(std::move(write_failed->message));
  // Reached when the channel ended with neither an exit status nor a signal, and no write had
  // failed.
  co_return base::unexpected(std::string(kClosedBeforeAnswer));
}

}  // namespace ssh
