#pragma once
// Followed streams: the table of the agent's long-running verbs ("follow", "watch", "engine_watch") whose lines
// become events for every window, each on a session channel of its own under the stop-with-channel wrapper; and
// what happens when a channel ends: a remote end closes the stream with its end event, a dropped connection keeps
// it for the reconnect supervisor, which attaches it again after the highest sequence it delivered.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/rt/sync.hpp"
#include "src/agent/host_stream.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/channels.hpp"
#include "src/runner/commands.hpp"

namespace remote::host_streams {

// One registered stream.
struct StreamEntry {
  ids::WorkstationId workstation;  // whose connection carries it
  // The resume point, shared with the pump of the current channel, which only ever raises it.
  std::shared_ptr<std::atomic<std::uint64_t>> sequence;
  std::uint64_t generation = 0;  // tells this entry from a later one under the same key
  // The attach that may connect its channel (0: none): only its channel is stored, and only its channel's end
  // counts, so two overlapping attaches never end each other's channel.
  std::uint64_t attach = 0;
  // The pump's input; absent while attaching and after the connection dropped (the stream is lost).
  std::optional<ssh::TermInputSender> input;
};

// The application's table of streams, one per key. Its lock is held only for table work.
class HostStreams {
 public:
  platform::rt::Guarded<std::unordered_map<HostStream, StreamEntry>> streams;
  std::atomic<std::uint64_t> next_generation{0};
  std::atomic<std::uint64_t> next_attach{1};

  // The keys of the workstation's entries without input: lost, or not attached yet.
  boost::asio::awaitable<std::vector<HostStream>> lost_on(std::string workstation);
  // At sign-out and organization switch: every attached channel is closed and the table emptied, without events.
  boost::asio::awaitable<void> close_all();
};
using Table = std::shared_ptr<HostStreams>;

// Registers the stream (replacing and closing one under the same key) and attaches it; a failed attach takes out
// this open's own entry again and answers its text.
boost::asio::awaitable<platform::base::Result<void, std::string>> open(commands::Context at, Table table,
                                                                       HostStream key, ids::WorkstationId workstation,
                                                                       std::uint64_t after);
// Runs the key's verb on a new channel of its workstation's connection and connects it to the entry; success
// without doing anything when the key is not registered. The dial failure's message or the channel's text.
boost::asio::awaitable<platform::base::Result<void, std::string>> attach(commands::Context at, Table table,
                                                                         HostStream key);
// The interface is done with the stream: no event.
boost::asio::awaitable<void> close(Table table, HostStream key);
// A stream that can't be resumed: its end event when it was registered.
boost::asio::awaitable<void> give_up(connection::dial::Emit emit, Table table, HostStream key);
boost::asio::awaitable<void> give_up_lost_on(connection::dial::Emit emit, Table table, std::string workstation);
// A pump of `generation`'s entry, started by attach `token`, has stopped.
boost::asio::awaitable<void> ended(connection::dial::Emit emit, Table table, HostStream key, std::uint64_t generation,
                                   std::uint64_t token, bool connection_dropped);

}  // namespace remote::host_streams
