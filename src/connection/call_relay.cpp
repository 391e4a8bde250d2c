/*
 * Runs many remote commands over one SSH channel. CallRelay::start registers a number in Calls and
 * queues a start frame; send_frames writes the frames, while read_replies passes channel data
 * through ReplyParser and has Calls hand the events to their waiting calls. Both tasks share the
 * channel and the Calls object. Either one can end the relay through Calls::end, after which
 * CallRelay::link opens a new channel on its next use.
 */
#include "src/connection/call_relay.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <exception>

#include "platform/base/text.hpp"
#include "platform/json/json.hpp"

namespace call_relay {

namespace asio = boost::asio;
namespace base = platform::base;
namespace json = platform::json;
namespace rt = platform::rt;
namespace pssh = platform::ssh;

std::string start_frame(std::uint64_t id, std::string_view command, std::string_view input) {
  json::Record header;
  header["id"] = id;
  header["command"] = std::string(command);
  if (!input.empty()) header["input_bytes"] = input.size();
  std::string frame = json::dump(header);
  frame.reserve(frame.size() + 1 + input.size());
  frame += '\n';
  // The input follows unescaped and may hold line feeds or zero bytes; input_bytes is what tells
  // the reader where it ends.
  frame.append(input);
  return frame;
}

std::string cancel_frame(std::uint64_t id) {
  json::Record header;
  header["id"] = id;
  header["cancel"] = true;
  return json::dump(header) + "\n";
}

namespace {

constexpr std::array<json::Word<Stream>, 2> kStreams{{{"stdout", Stream::out}, {"stderr", Stream::err}}};

// The keys as they arrived, before their combination is judged. The optionals keep an absent key
// apart from a zero, as exit 0 is a valid finish.
struct WireReply {
  std::optional<std::uint64_t> id;
  std::optional<Stream> stream;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint32_t> exit;
  bool signaled = false;
  std::optional<std::string> failure;
};

json::Read<void> read_stream(const json::Node& n, std::optional<Stream>& out) {
  // A null stream counts as absent, so a finish header that carries "stream":null is still a
  // finish.
  if (n.is_null()) {
    out.reset();
    return {};
  }
  auto s = json::read_word(n, kStreams);
  if (!s) return base::unexpected(std::move(s).error());
  out = *s;
  return {};
}

}  // namespace

base::Result<Header, std::string> parse_header(std::string_view line) {
  auto unreadable_because = [](const json::Error& e) { return std::string(kUnreadableBecause) + e.message; };
  auto doc = json::parse_document(line);
  if (!doc) return base::unexpected(unreadable_because(doc.error()));
  WireReply r;
  auto read = json::RecordReader("WireReply", json::closed)
                  .required("id", r.id)
                  .field("stream", false, [&r](const json::Node& n) { return read_stream(n, r.stream); })
                  .optional("bytes", r.bytes)
                  .optional("exit", r.exit)
                  .defaulted("signaled", r.signaled)
                  .optional("failure", r.failure)
                  .read(*doc);
  if (!read) return base::unexpected(unreadable_because(read.error()));
  const std::uint64_t id = *r.id;
  // Just one of the four shapes below has to match in full. A mix such as exit with signaled
  // matches none and reaches the last return, while "signaled":false is the same as leaving the
  // key out.
  const bool stream = r.stream.has_value(), bytes = r.bytes.has_value(), exit = r.exit.has_value(),
             failure = r.failure.has_value();
  if (stream && bytes && !exit && !failure && !r.signaled) {
    // Checked before the number is narrowed to size_t and before feed reserves that much memory.
    if (*r.bytes > kMaxPayload) return base::unexpected(std::string(kUnreadable));
    return Header{OutputHeader{id, *r.stream, static_cast<std::size_t>(*r.bytes)}};
  }
  if (exit && !stream && !bytes && !failure && !r.signaled) return Header{FinishedHeader{id, *r.exit}};
  if (r.signaled && !stream && !bytes && !exit && !failure) return Header{FinishedHeader{id, std::nullopt}};
  if (failure && !stream && !bytes && !exit && !r.signaled) return Header{FailedHeader{id, std::move(*r.failure)}};
  return base::unexpected(std::string(kUnreadable));
}

// Alternates between two states: with pending_ set, bytes belong to that output's payload,
// otherwise to a header line. Both may stop anywhere in a message, and the members carry the
// partial state into the next call.
base::Result<ReplyParser::Batch, std::string> ReplyParser::feed(std::string_view data) {
  // Payload bytes go straight into their reply, and only header bytes wait in the line buffer: one copy per byte.
  Batch batch;
  std::size_t pos = 0;
  for (;;) {
    // Tested before the end of the data, so that an output of 0 bytes is completed at once even
    // when its header was the last thing in the message.
    if (pending_) {
      const std::size_t take = std::min(pending_->bytes - payload_.size(), data.size() - pos);
      payload_.append(data.substr(pos, take));
      pos += take;
      if (payload_.size() < pending_->bytes) break;
      batch.emplace_back(pending_->id, Output{pending_->stream, std::move(payload_)});
      // The string was moved from; a fresh one makes the next payload count from zero.
      payload_ = std::string();
      pending_.reset();
      continue;
    }
    if (pos == data.size()) break;
    const std::size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos) {
      line_.append(data.substr(pos));
      // An unfinished line may wait at 65,536 bytes; one byte more ends the relay, which bounds
      // what is buffered for a line feed that doesn't come.
      if (line_.size() > kMaxPayload) return base::unexpected(std::string(kUnreadable));
      break;
    }
    line_.append(data.substr(pos, nl - pos));
    pos = nl + 1;
    auto header = parse_header(line_);
    line_.clear();
    if (!header) return base::unexpected(std::move(header).error());
    if (auto* out = std::get_if<OutputHeader>(&*header)) {
      pending_ = *out;
      payload_.reserve(out->bytes);
    } else if (auto* end = std::get_if<FinishedHeader>(&*header)) {
      batch.emplace_back(end->id, Finished{end->exit});
    } else {
      auto& failed = std::get<FailedHeader>(*header);
      batch.emplace_back(failed.id, Failed{std::move(failed.message)});
    }
  }
  return batch;
}

void ReplyParser::keep_stderr(std::string_view bytes) {
  // Keeps the beginning, not the end: after 2,000 bytes only 48 more fit. The size test also keeps
  // the subtraction from wrapping.
  if (stderr_.size() < kStderrKept) stderr_.append(bytes.substr(0, kStderrKept - stderr_.size()));
}

std::string ReplyParser::closing_message() const {
  // The bytes may not be UTF-8, and the cut at kStderrKept can split a character. `trimmed` points
  // into this string, so it has to stay alive until the message is built.
  const std::string text = base::utf8_lossy(stderr_);
  const std::string_view trimmed = base::trim(text);
  std::string message(kClosedBeforeAnswer);
  if (!trimmed.empty()) {
    message += ' ';
    message += trimmed;
  }
  return message;
}

std::optional<rt::Receiver<RelayEvent>> Calls::wait_for(std::uint64_t id) {
  auto [sender, receiver] = rt::channel<RelayEvent>();
  std::optional<rt::Sender<RelayEvent>> replaced;  // dropped outside the lock
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = waiting_.try_emplace(id, sender);
    // A number registered twice goes to the newer caller, and the older sender is dropped.
    if (!inserted) replaced.emplace(std::exchange(it->second, sender));
  }
  // `end` sets closed before it drains the map: a call either is drained or sees closed here.
  if (closed_.load()) {
    // The entry may have gone in after `end` drained the map, and nothing else would remove it.
    forget(id);
    return std::nullopt;
  }
  return std::move(receiver);
}

void Calls::forget(std::uint64_t id) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  std::optional<rt::Sender<RelayEvent>> gone;
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  gone.emplace(std::move(it->second));
  waiting_.erase(it);
}

// The first message wins: a later call finds the map already drained. The sends run on the
// swapped-out map, without the mutex held.
void Calls::end(std::string_view message) {
  closed_.exchange(true);
  std::map<std::uint64_t, rt::Sender<RelayEvent>> drained;
  {
    std::lock_guard lock(mutex_);
    drained.swap(waiting_);
  }
  for (auto& [id, sender] : drained) (void)sender.send(Failed{std::string(message)});
}

void Calls::deliver(ReplyParser::Batch batch) {
  std::lock_guard lock(mutex_);
  for (auto& [id, event] : batch) {
    auto it = waiting_.find(id);
    if (it != waiting_.end()) (void)it->second.send(std::move(event));
  }
}

PendingCall::~PendingCall() {
  // A moved-from call has a null link_, so only the object that holds the call now unregisters it.
  if (link_) link_->calls->forget(id_);
}

void PendingCall::cancel() const {
  // The number stays registered, so replies that still arrive for the cancelled call can be read.
  if (link_) (void)link_->frames.send(cancel_frame(id_));
}

asio::awaitable<void> send_frames(pssh::Channel channel, rt::Receiver<std::string> frames,
                                  std::shared_ptr<Calls> calls) {
  for (;;) {
    auto frame = co_await frames.receive();
    if (!frame) break;  // every link is gone
    auto written = co_await channel.write(std::move(*frame));
    if (!written) {
      // Fails the waiting calls right away instead of leaving them until the reader notices the
      // channel's end.
      calls->end(kClosedBeforeAnswer);
      frames.close();
      break;
    }
  }
  (void)co_await channel.close();
}

asio::awaitable<void> read_replies(pssh::Channel channel, std::shared_ptr<Calls> calls) {
  ReplyParser parser;
  while (auto message = co_await channel.next()) {
    if (message->kind == pssh::ChannelEvent::Kind::data) {
      auto batch = parser.feed(message->bytes);
      if (!batch) {
        calls->end(batch.error());
        break;
      }
      if (!batch->empty()) calls->deliver(std::move(*batch));
    } else if (message->kind == pssh::ChannelEvent::Kind::extended_data) {
      parser.keep_stderr(message->bytes);
    } else {
      break;  // end of file, close, exit status or signal: the relay is over
    }
  }
  // Runs on every way out of the loop. After an unreadable reply the calls already have that text,
  // and this one reaches nobody.
  calls->end(parser.closing_message());
  // A relay that is over takes no more frames: the agent sees its input end rather than frames nobody reads.
  (void)co_await channel.close();
}

namespace {

// The relay's tasks end by themselves; what could escape them (the loop stopping) is nobody's to hear.
void spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr) {});
}

}  // namespace

asio::awaitable<base::Result<std::shared_ptr<Link>, std::string>> CallRelay::link(pssh::Client connection) {
  auto stored = co_await link_.lock();  // held until the link is returned: concurrent first calls start one relay
  // A relay is reused only while neither task has ended it; `connection` then goes unused.
  if (*stored && !(*stored)->calls->closed() && !(*stored)->frames.is_closed()) co_return *stored;
  auto channel = co_await connection.open_session();
  if (!channel) co_return base::unexpected(std::move(channel.error().message));
  const std::string command(kRelayCommand);
  auto started = co_await channel->exec(command);
  if (!started) {
    (void)co_await channel->close();
    // `stored` is untouched on both failures, so the next call tries again.
    co_return base::unexpected(std::move(started.error().message));
  }
  auto [sender, receiver] = rt::channel<std::string>();
  auto calls = std::make_shared<Calls>();
  // Each task gets its own handle to the same channel and its own share of `calls`, which must be
  // copied here before the Link below takes it by move.
  spawn_on(executor_, send_frames(*channel, std::move(receiver), calls));
  spawn_on(executor_, read_replies(*channel, calls));
  *stored = std::make_shared<Link>(Link{std::move(sender), std::move(calls)});
  co_return *stored;
}

base::Result<PendingCall, std::string> CallRelay::start(const std::shared_ptr<Link>& link, std::string_view command,
                                                        std::string_view input) {
  if (!base::is_valid_utf8(command)) return base::unexpected(std::string(kCommandNotUtf8));
  // Numbers begin at 1. The counter belongs to CallRelay rather than to the Link, so a number
  // isn't used again when a new relay replaces an ended one.
  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  // Registered before the frame is queued, because deliver drops replies to an unknown number.
  auto replies = link->calls->wait_for(id);
  if (!replies) return base::unexpected(std::string(kClosedBeforeAnswer));
  if (!link->frames.send(start_frame(id, command, input))) {
    // No PendingCall exists yet whose destructor would unregister the number.
    link->calls->forget(id);
    return base::unexpected(std::string(kClosedBeforeAnswer));
  }
  // The call keeps the link, and with it a frame sender, so the writer's queue stays open while a
  // call is in flight.
  return PendingCall(std::move(*replies), link, id);
}

}  // namespace call_relay
