#pragma once
// The call relay: one long-lived multiplexer per connection, the agent's `call-relay` subcommand on one SSH session
// channel. Each call is a numbered start frame (header line, then its input bytes); the agent answers with reply
// frames of any number of calls, interleaved and told apart by number. One writer task sends the frames of every
// call in queue order, one reader task hands each reply to the call waiting for it.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/sync.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/connection/call_output.hpp"

namespace call_relay {

inline constexpr std::string_view kRelayCommand = "/usr/local/bin/quarn-workstation-agent call-relay";

// The texts callers receive unchanged (and match word for word).
using ssh::kClosedBeforeAnswer;
inline constexpr std::string_view kUnreadable = "The call relay sent a reply QuarnOS can't read.";
inline constexpr std::string_view kUnreadableBecause = "The call relay sent a reply QuarnOS can't read: ";
// A command line is sent as a JSON string; one that isn't UTF-8 would reach the workstation changed.
inline constexpr std::string_view kCommandNotUtf8 = "The command line isn't valid UTF-8.";

inline constexpr std::size_t kMaxPayload = 65536;  // bytes of one output reply; also the longest header line
inline constexpr std::size_t kStderrKept = 2048;   // of the relay's own standard error, for its closing message

enum class Stream { out, err };  // "stdout", "stderr"

struct Output {
  Stream stream = Stream::out;
  std::string bytes;
  friend bool operator==(const Output&, const Output&) = default;
};
struct Finished {
  std::optional<std::uint32_t> exit;  // none: the command ended by a signal
  friend bool operator==(const Finished&, const Finished&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// What a waiting call receives, in arrival order.
using RelayEvent = std::variant<Output, Finished, Failed>;

// A reply header that passed the shape rules.
struct OutputHeader {
  std::uint64_t id = 0;
  Stream stream = Stream::out;
  std::size_t bytes = 0;
  friend bool operator==(const OutputHeader&, const OutputHeader&) = default;
};
struct FinishedHeader {
  std::uint64_t id = 0;
  std::optional<std::uint32_t> exit;
  friend bool operator==(const FinishedHeader&, const FinishedHeader&) = default;
};
struct FailedHeader {
  std::uint64_t id = 0;
  std::string message;
  friend bool operator==(const FailedHeader&, const FailedHeader&) = default;
};
using Header = std::variant<OutputHeader, FinishedHeader, FailedHeader>;

// One start frame: the header line (keys "id", "command", "input_bytes" in that order, the last left out for an
// empty input), a line feed, the input bytes. The command must be UTF-8 (`CallRelay::start` checks it).
std::string start_frame(std::uint64_t id, std::string_view command, std::string_view input);
std::string cancel_frame(std::uint64_t id);

// One header line (without its line feed) to a header, or the failure text that ends the relay.
platform::base::Result<Header, std::string> parse_header(std::string_view line);

// The reader's state across the channel's data messages.
class ReplyParser {
 public:
  using Batch = std::vector<std::pair<std::uint64_t, RelayEvent>>;
  // The events completed by one data message, in order; or the failure text that ends the relay (what was batched
  // from this message is then discarded).
  platform::base::Result<Batch, std::string> feed(std::string_view data);
  // The relay's standard error, kept up to kStderrKept bytes.
  void keep_stderr(std::string_view bytes);
  // What every call still waiting gets when the channel ends.
  std::string closing_message() const;

 private:
  std::string line_;  // a header line's bytes so far
  std::optional<OutputHeader> pending_;
  std::string payload_;  // the pending output's bytes so far
  std::string stderr_;
};

// The calls waiting for replies on one relay.
class Calls {
 public:
  // The call's event queue, or nothing when the relay has ended.
  std::optional<platform::rt::Receiver<RelayEvent>> wait_for(std::uint64_t id);
  void forget(std::uint64_t id);
  // Closes the relay and fails every waiting call with `message`.
  void end(std::string_view message);
  bool closed() const { return closed_.load(); }
  // Each event to the call registered under its number; events of calls nobody waits for are dropped.
  void deliver(ReplyParser::Batch batch);

 private:
  std::mutex mutex_;  // short, non-suspending steps only
  std::map<std::uint64_t, platform::rt::Sender<RelayEvent>> waiting_;
  std::atomic<bool> closed_{false};
};

// One running relay.
struct Link {
  platform::rt::Sender<std::string> frames;
  std::shared_ptr<Calls> calls;
};

// One call in flight; dropping it unregisters its number.
class PendingCall {
 public:
  PendingCall(platform::rt::Receiver<RelayEvent> replies, std::shared_ptr<Link> link, std::uint64_t id)
      : replies_(std::move(replies)), link_(std::move(link)), id_(id) {}
  PendingCall(PendingCall&&) noexcept = default;
  PendingCall& operator=(PendingCall&&) = delete;
  ~PendingCall();

  // The next event; none once the queue ended without one.
  boost::asio::awaitable<std::optional<RelayEvent>> next() { return replies_.receive(); }
  // The events queued now, without waiting.
  std::deque<RelayEvent> ready() { return replies_.take_buffered(); }
  // Queues the cancel frame; a writer that has ended is ignored.
  void cancel() const;
  std::uint64_t id() const { return id_; }

 private:
  platform::rt::Receiver<RelayEvent> replies_;
  std::shared_ptr<Link> link_;
  std::uint64_t id_;
};

// One per connection. The relay's tasks run on `executor` (the connection's loop).
class CallRelay {
 public:
  explicit CallRelay(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // The running relay, started on `connection` when there is none or the last one ended; or the SSH client's text.
  boost::asio::awaitable<platform::base::Result<std::shared_ptr<Link>, std::string>> link(
      platform::ssh::Client connection);
  // A new call number, registered on `link`, with its start frame queued.
  platform::base::Result<PendingCall, std::string> start(const std::shared_ptr<Link>& link, std::string_view command,
                                                         std::string_view input);

 private:
  boost::asio::any_io_executor executor_;
  platform::rt::Guarded<std::shared_ptr<Link>> link_;
  std::atomic<std::uint64_t> next_id_{0};
};

// The relay's two tasks.
boost::asio::awaitable<void> send_frames(platform::ssh::Channel channel, platform::rt::Receiver<std::string> frames,
                                         std::shared_ptr<Calls> calls);
boost::asio::awaitable<void> read_replies(platform::ssh::Channel channel, std::shared_ptr<Calls> calls);

}  // namespace call_relay
