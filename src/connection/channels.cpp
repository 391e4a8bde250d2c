#include "src/connection/channels.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <utility>

#include "platform/base/fatal.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/line_splitter.hpp"
#include "src/telemetry/telemetry.hpp"

namespace ssh {

namespace asio = boost::asio;
namespace base = platform::base;
namespace pssh = platform::ssh;
namespace rt = platform::rt;
using Kind = pssh::ChannelEvent::Kind;

asio::awaitable<base::Result<pssh::Channel, std::string>> open_session(pssh::Client connection) {
  auto opened = co_await connection.open_session();
  if (opened) co_return std::move(*opened);
  if (opened.error().kind == pssh::ErrorKind::refused) {
    telemetry::record_odd_state("session_refused");
    co_return base::unexpected(std::string(kSessionRefused));
  }
  co_return base::unexpected(std::move(opened.error().message));
}

asio::awaitable<base::Result<void, std::string>> or_close(pssh::Result<void> sent, pssh::Channel& channel) {
  if (sent) co_return base::Result<void, std::string>{};
  (void)co_await channel.close();
  co_return base::unexpected(std::move(sent.error().message));
}

asio::awaitable<std::optional<pssh::ChannelEvent>> next_event(pssh::Channel& channel) {
  auto event = co_await channel.next();
  // Channel::next ends a cancelled wait with nullopt, as at the stream's end; a select must see a cancellation.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (!event && rt::detail::stop_requested(state)) rt::detail::throw_cancelled();
  co_return event;
}

namespace {

// Reads on after a terminal's end of file until the close (or the stream's end), for at most `limit`: the exit
// status comes in between.
asio::awaitable<std::optional<std::uint32_t>> exit_status_after_eof(pssh::Channel& channel,
                                                                    std::optional<std::uint32_t> exit,
                                                                    std::chrono::milliseconds limit) {
  const auto deadline = rt::Clock::now() + limit;
  for (;;) {
    auto waited = next_event(channel);
    auto event = co_await rt::timeout_at(deadline, std::move(waited));
    if (!event || !*event || (*event)->kind == Kind::close) co_return exit;
    if ((*event)->kind == Kind::exit_status) exit = (*event)->exit_status;
  }
}

using Input = std::optional<TermInput>;  // nullopt: every sender is gone, or the channel was closed

// What woke a pump: an input message, a channel message, or both when they came at once.
struct Turn {
  std::optional<Input> input;
  std::optional<std::optional<pssh::ChannelEvent>> event;  // inner nullopt: the message stream has ended
};

asio::awaitable<Turn> next_turn(rt::Receiver<TermInput>& inputs, pssh::Channel& channel, bool read_channel) {
  Turn turn;
  if (!read_channel) {
    turn.input = co_await inputs.receive();
    co_return turn;
  }
  auto input = inputs.receive();
  auto event = next_event(channel);
  auto raced = co_await rt::select(std::move(input), std::move(event));
  turn.input = std::move(raced.first);
  turn.event = std::move(raced.second);
  co_return turn;
}

// Runs a pump on the connection's loop (on a strand, so a pool's executor works too). A pump ends by itself; an
// exception other than cancellation escaping it is a fault.
void start_pump(const LiveConnection& connection, asio::awaitable<void> pump) {
  asio::any_io_executor where = connection.executor;
  if (!where) where = rt::runtime().executor();
  asio::co_spawn(asio::make_strand(where), std::move(pump), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& x) {
      if (x.code() == asio::error::operation_aborted) return;
      base::fatal(std::string("a channel pump failed: ") + x.what());
    } catch (const std::exception& x) {
      base::fatal(std::string("a channel pump failed: ") + x.what());
    } catch (...) {
      base::fatal("a channel pump failed");
    }
  });
}

asio::awaitable<void> terminal_pump(pssh::Channel channel, rt::Receiver<TermInput> inputs, OnOutput on_output,
                                    OnExit on_exit) {
  std::optional<std::uint32_t> exit;
  bool paused = false;
  bool reached_eof = false;
  for (bool open = true; open;) {
    Turn turn = co_await next_turn(inputs, channel, !paused);
    if (turn.input) {
      if (!*turn.input) {
        (void)co_await channel.close();
        break;
      }
      auto& message = (*turn.input)->message;
      if (auto* data = std::get_if<TermInput::Data>(&message)) {
        (void)co_await channel.write(std::move(data->bytes));
      } else if (auto* size = std::get_if<TermInput::Resize>(&message)) {
        (void)co_await channel.window_change(size->columns, size->rows);
      } else if (auto* flow = std::get_if<TermInput::Flow>(&message)) {
        paused = flow->paused;
      } else {
        (void)co_await channel.close();
        open = false;
      }
      if (!open) break;
    }
    if (turn.event) {
      auto& event = *turn.event;
      if (!event || event->kind == Kind::close) break;
      switch (event->kind) {
        case Kind::data:
        case Kind::extended_data:
          on_output(std::move(event->bytes));
          break;
        case Kind::exit_status:
          exit = event->exit_status;
          break;
        case Kind::eof:
          reached_eof = true;
          open = false;
          break;
        default:
          break;
      }
    }
  }
  // The exit status usually follows the end of file: wait a little for it and for the close.
  if (reached_eof) exit = co_await exit_status_after_eof(channel, exit, kExitStatusWait);
  on_exit(exit);
}

asio::awaitable<void> line_pump(pssh::Channel channel, rt::Receiver<TermInput> inputs, OnLine on_line, OnEnd on_end) {
  LineSplitter splitter;
  LinesEnd why = LinesEnd::lost;
  for (;;) {
    Turn turn = co_await next_turn(inputs, channel, true);
    if (turn.input) {
      if (!*turn.input || std::holds_alternative<TermInput::Close>((*turn.input)->message)) {
        (void)co_await channel.close();
        why = LinesEnd::closed_here;
        break;
      }
      if (auto* data = std::get_if<TermInput::Data>(&(*turn.input)->message))
        (void)co_await channel.write(std::move(data->bytes));
    }
    if (turn.event) {
      auto& event = *turn.event;
      // The message stream ends without a close message only when the session ended.
      if (!event) break;
      if (event->kind == Kind::close || event->kind == Kind::eof) {
        why = LinesEnd::remote;
        break;
      }
      if (event->kind != Kind::data) continue;
      const std::size_t dropped = splitter.dropped();
      for (auto& line : splitter.push(event->bytes)) on_line(std::move(line));
      if (splitter.dropped() != dropped) telemetry::diagnostic("a followed line longer than 64 MiB was dropped");
    }
  }
  // A command's last line may lack its line feed; output cut off by a drop or a close from here is not whole.
  if (why == LinesEnd::remote)
    if (auto last = splitter.finish()) on_line(std::move(*last));
  on_end(why);
}

}  // namespace

asio::awaitable<base::Result<TermInputSender, std::string>> open_terminal(const LiveConnection& connection,
                                                                          std::string command, std::uint32_t columns,
                                                                          std::uint32_t rows, OnOutput on_output,
                                                                          OnExit on_exit) {
  auto channel = co_await open_session(connection.connection);
  if (!channel) co_return base::unexpected(std::move(channel).error());
  std::string term(kTerminalType);
  auto pty = co_await channel->request_pty(std::move(term), columns, rows);
  if (auto r = co_await or_close(std::move(pty), *channel); !r) co_return base::unexpected(std::move(r).error());
  auto exec = co_await channel->exec(std::move(command));
  if (auto r = co_await or_close(std::move(exec), *channel); !r) co_return base::unexpected(std::move(r).error());
  auto [sender, receiver] = rt::channel<TermInput>();
  start_pump(connection,
             terminal_pump(std::move(*channel), std::move(receiver), std::move(on_output), std::move(on_exit)));
  co_return std::move(sender);
}

asio::awaitable<base::Result<TermInputSender, std::string>> follow_lines(const LiveConnection& connection,
                                                                         std::string command, OnLine on_line,
                                                                         OnEnd on_end) {
  auto channel = co_await open_session(connection.connection);
  if (!channel) co_return base::unexpected(std::move(channel).error());
  auto exec = co_await channel->exec(std::move(command));
  if (auto r = co_await or_close(std::move(exec), *channel); !r) co_return base::unexpected(std::move(r).error());
  auto [sender, receiver] = rt::channel<TermInput>();
  start_pump(connection, line_pump(std::move(*channel), std::move(receiver), std::move(on_line), std::move(on_end)));
  co_return std::move(sender);
}

}  // namespace ssh
