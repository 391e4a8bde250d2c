/*
 * Answers one request on one forwarded channel. The function from service starts serve for a
 * channel; serve races answer against the exchange limit, writes the outcome and closes. Within
 * answer the line is read, parsed, checked and decided on before carry_out acts, so a refusal at
 * one step skips the later ones. Reader's buffer is shared between steps: read_line must come
 * before read_exact, because a copy's data follows its line and may already have arrived with it.
 */
#include "src/bridge_service/serve.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "platform/base/overloaded.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/desktop/url_opener.hpp"

namespace bridge::serve {

namespace base = platform::base;
namespace rt = platform::rt;
namespace clipboard = laptop_clipboard::commands;
using refusal::Refusal;
using Task = boost::asio::awaitable<Outcome>;

namespace {

// One chunk can bring in a whole request line of the longest kind, and with it the start of a
// copy's data.
constexpr std::size_t kReadChunk = protocol::kMaxRequestLine;

Refusal message(std::string text) { return Refusal{Refusal::Kind::Message, std::move(text)}; }

// Makes a byte stream of a channel that delivers events, holding what one event brought until the
// reads have taken it all.
class ChannelStream final : public ByteStream {
 public:
  explicit ChannelStream(platform::ssh::Channel channel) : channel_(std::move(channel)) {}

  boost::asio::awaitable<base::Result<std::size_t, std::string>> read_some(char* data, std::size_t size) override {
    // Loops past empty data and other kinds of event, because returning 0 for them would tell the
    // caller the stream had ended.
    while (pending_.empty() && !ended_) {
      auto event = co_await channel_.next();
      // A failed wait counts as the end too, so this read never returns an error.
      if (!event || event->kind == platform::ssh::ChannelEvent::Kind::eof ||
          event->kind == platform::ssh::ChannelEvent::Kind::close) {
        ended_ = true;
      } else if (event->kind == platform::ssh::ChannelEvent::Kind::data) {
        pending_ = std::move(event->bytes);
      }
    }
    // What doesn't fit stays for the next call: of 10 pending bytes a read of 4 takes 4 and leaves
    // 6. At the end n is 0.
    std::size_t n = std::min(size, pending_.size());
    pending_.copy(data, n);
    pending_.erase(0, n);
    co_return n;
  }

  boost::asio::awaitable<base::Result<void, std::string>> write(std::string bytes) override {
    auto written = co_await channel_.write(std::move(bytes));
    if (!written) co_return base::unexpected(written.error().message);
    co_return base::Result<void, std::string>();
  }

  boost::asio::awaitable<void> close() override {
    (void)co_await channel_.send_eof();
    (void)co_await channel_.close();
  }

 private:
  platform::ssh::Channel channel_;
  std::string pending_;
  // Stays true once set, so later reads return 0 without waiting on the channel again.
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> channel_stream(platform::ssh::Channel channel) {
  return std::make_unique<ChannelStream>(std::move(channel));
}

boost::asio::awaitable<bool> Reader::fill() {
  char chunk[kReadChunk];
  auto n = co_await stream_.read_some(chunk, sizeof chunk);
  // A failed read and the end of the stream look alike here; the caller picks the refusal that
  // fits.
  if (!n || *n == 0) co_return false;
  buffered_.append(chunk, *n);
  co_return true;
}

boost::asio::awaitable<base::Result<std::string, Refusal>> Reader::read_line(std::size_t max_bytes) {
  // Where the next search starts, so bytes already searched aren't looked through again when more
  // arrive.
  std::size_t searched = 0;
  for (;;) {
    std::size_t lf = buffered_.find('\n', searched);
    // The line feed counts towards max_bytes. With 8193 it may stand at index 8192, after 8192
    // bytes of line, but not at 8193.
    if (lf != std::string::npos && lf < max_bytes) {
      std::string line = buffered_.substr(0, lf);
      buffered_.erase(0, lf + 1);
      co_return line;
    }
    // Also catches a line feed found too far along, since one fill can carry the buffer past the
    // limit.
    if (buffered_.size() >= max_bytes) co_return base::unexpected(Refusal{});
    searched = buffered_.size();
    if (!co_await fill()) co_return base::unexpected(Refusal{});
  }
}

boost::asio::awaitable<base::Result<std::string, Refusal>> Reader::read_exact(std::size_t size) {
  // A size of 0 never enters the loop, so an empty copy doesn't wait for bytes that won't come.
  while (buffered_.size() < size) {
    if (!co_await fill()) co_return base::unexpected(Refusal{Refusal::Kind::ShortWrite});
  }
  std::string bytes = buffered_.substr(0, size);
  buffered_.erase(0, size);
  co_return bytes;
}

// Runs a blocking clipboard operation on the blocking pool and waits for it. A cancelled wait (the exchange ran out
// of time) unwinds; an operation that ends by throwing is answered.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_laptop(F operation) {
  using R = std::invoke_result_t<F&>;
  std::optional<std::string> failure;
  try {
    R result = co_await rt::spawn_blocking(std::move(operation));
    co_return result;
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return base::unexpected(message("the clipboard stopped answering: " + *failure));
}

Task carry_out(decisions::Action action, Reader& reader, workstation_bridge::WorkstationBridge& bridge,
               const Settings& settings) {
  // Settled once per action, so without a set environment a change to the process's own shows from
  // the next request on.
  clipboard::Environment environment = settings.clipboard.value_or(clipboard::Environment::current());
  if (std::holds_alternative<decisions::action::Ping>(action)) co_return protocol::Reply{};

  if (std::holds_alternative<decisions::action::Targets>(action)) {
    // Captured by value, here and in the operations below: once a wait is abandoned, the operation
    // may still run after this coroutine's frame is gone.
    auto list = [environment] { return clipboard::targets(environment); };
    auto names = co_await on_laptop(std::move(list));
    if (!names) co_return base::unexpected(std::move(names).error());
    co_return protocol::Reply::targets(*names);
  }

  if (auto* read = std::get_if<decisions::action::Read>(&action)) {
    std::string mime = read->mime;
    // Asks for one byte over the limit so that a clipboard of exactly 67108864 bytes can be told
    // from a larger one, which is refused rather than cut.
    auto take = [environment, mime] { return clipboard::read(mime, environment, protocol::kMaxReadBytes + 1); };
    auto bytes = co_await on_laptop(std::move(take));
    if (!bytes) co_return base::unexpected(std::move(bytes).error());
    if (bytes->size() > protocol::kMaxReadBytes)
      co_return base::unexpected(Refusal{Refusal::Kind::ClipboardTooLarge, mime});
    co_return protocol::Reply{std::move(*bytes), mime};
  }

  if (auto* write = std::get_if<decisions::action::Write>(&action)) {
    // The data is read only now, after the checks and the decision, so a refused copy's bytes are
    // never waited for.
    auto data = co_await reader.read_exact(static_cast<std::size_t>(write->size));
    if (!data) co_return base::unexpected(std::move(data).error());
    // Mutable because the bytes are moved out of the capture instead of copied once more.
    auto give = [environment, bytes = std::move(*data)]() mutable {
      return clipboard::copy(std::move(bytes), environment);
    };
    auto copied = co_await on_laptop(std::move(give));
    if (!copied) co_return base::unexpected(std::move(copied).error());
    co_return protocol::Reply{};
  }

  // Open is the one action left; std::get would throw for any other.
  auto& open = std::get<decisions::action::Open>(action);
  if (deep_link::hand_to_app(bridge.workstation(), open.text)) co_return protocol::Reply{};
  std::string href = open.url.href();
  auto opened = co_await url_opener::open(href);
  if (!opened) co_return base::unexpected(message("couldn't open " + href + ": " + opened.error()));
  co_return protocol::Reply{};
}

Task answer(Reader& reader, workstation_bridge::WorkstationBridge& bridge, const Settings& settings) {
  // One more than the line's own limit, for the line feed that read_line counts.
  auto line = co_await reader.read_line(protocol::kMaxRequestLine + 1);
  if (!line) co_return base::unexpected(std::move(line).error());
  auto request = protocol::parse_request_line(*line);
  if (!request) co_return base::unexpected(std::move(request).error());
  auto operation = protocol::operation_of(*request);
  if (!operation) co_return base::unexpected(std::move(operation).error());
  // Asked only once the request has passed its checks, so a malformed one never reaches the
  // connection's decision state.
  auto action = decisions::decide(bridge, *operation, settings.limits);
  if (!action) co_return base::unexpected(std::move(action).error());
  co_return co_await carry_out(std::move(*action), reader, bridge, settings);
}

boost::asio::awaitable<void> serve(std::unique_ptr<ByteStream> stream,
                                   std::shared_ptr<workstation_bridge::WorkstationBridge> bridge, Settings settings) {
  // Reader and answer hold references to the stream, the bridge and the settings, all kept alive
  // by this coroutine's own parameters.
  Reader reader(*stream);
  // Neither coroutine runs before select awaits it, so reading and the time limit begin together.
  Task answering = answer(reader, *bridge, settings);
  boost::asio::awaitable<void> limit = rt::sleep(settings.exchange_limit);
  auto raced = co_await rt::select(std::move(answering), std::move(limit));
  // Only an answer that came first counts: one that a cancelled read ended meanwhile is no answer.
  Outcome outcome = raced.winner == 0 && raced.first ? std::move(*raced.first)
                                                     : Outcome(base::unexpected(message(std::string(kTooSlow))));
  (void)co_await stream->write(protocol::written(outcome));
  // Done even when the write returned an error, which is dropped because nobody is left to tell.
  co_await stream->close();
}

workstation_bridge::Serve service(Settings settings) {
  // Each call copies the settings into its own serve, so exchanges running at once don't share
  // them.
  return [settings = std::move(settings)](platform::ssh::Channel channel,
                                          std::shared_ptr<workstation_bridge::WorkstationBridge> bridge) {
    return serve(channel_stream(std::move(channel)), std::move(bridge), settings);
  };
}

}  // namespace bridge::serve
