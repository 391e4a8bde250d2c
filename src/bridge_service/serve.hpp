#pragma once
// The bridge channel service: each connection a workstation program makes to the bridge socket arrives as one
// forwarded channel, on which the laptop answers exactly one request. It reads the request line, checks it, lets
// the connection's decision state decide, carries the action out on the laptop (the clipboard programs, the
// application itself or the system's URL handler for links), writes one reply line and its data, and closes.
// The whole exchange has 30 seconds; past them the wait is abandoned (a clipboard program still running is left to
// end on its own) and the program hears that the laptop took too long.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/bridge_service/decisions.hpp"
#include "src/bridge_service/laptop_clipboard.hpp"
#include "src/bridge_service/protocol.hpp"
#include "src/bridge_service/refusal.hpp"
#include "src/connection/workstation_bridge.hpp"

namespace bridge::serve {

inline constexpr std::chrono::seconds kExchangeLimit{30};
inline constexpr std::string_view kTooSlow = "the laptop took too long to answer";

// A forwarded channel as a plain byte stream.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `size` bytes into `data`; 0 at the end of the stream.
  virtual boost::asio::awaitable<platform::base::Result<std::size_t, std::string>> read_some(char* data,
                                                                                             std::size_t size) = 0;
  virtual boost::asio::awaitable<platform::base::Result<void, std::string>> write(std::string bytes) = 0;
  // Ends the output and closes the stream; failures are of no interest any more.
  virtual boost::asio::awaitable<void> close() = 0;
};

// An accepted forwarded channel's data both ways (its standard-error data and statuses are not part of it).
std::unique_ptr<ByteStream> channel_stream(platform::ssh::Channel channel);

// The read half, buffered: bytes read past the request line stay for the copy's data.
class Reader {
 public:
  explicit Reader(ByteStream& stream) : stream_(stream) {}
  // Up to and including the first line feed, reading at most `max_bytes`; the line without it. No line feed
  // within them, the end of the stream or a failed read is a bad request.
  boost::asio::awaitable<platform::base::Result<std::string, refusal::Refusal>> read_line(std::size_t max_bytes);
  // Exactly `size` bytes, the buffered ones first; fewer before the end, or a failed read, is a short write.
  boost::asio::awaitable<platform::base::Result<std::string, refusal::Refusal>> read_exact(std::size_t size);

 private:
  boost::asio::awaitable<bool> fill();
  ByteStream& stream_;
  std::string buffered_;
};

struct Settings {
  std::chrono::steady_clock::duration exchange_limit = kExchangeLimit;
  decisions::Limits limits;
  // Where the clipboard programs are found; none: this process's environment at the time of each operation.
  std::optional<laptop_clipboard::commands::Environment> clipboard;
};

using Outcome = platform::base::Result<protocol::Reply, refusal::Refusal>;

// Serves one channel to its end: answer under the exchange limit, write the reply, close.
boost::asio::awaitable<void> serve(std::unique_ptr<ByteStream> stream,
                                   std::shared_ptr<workstation_bridge::WorkstationBridge> bridge, Settings settings);

// Reads and checks the request, decides and carries it out.
boost::asio::awaitable<Outcome> answer(Reader& reader, workstation_bridge::WorkstationBridge& bridge,
                                       const Settings& settings);

// Carries an allowed action out on the laptop.
boost::asio::awaitable<Outcome> carry_out(decisions::Action action, Reader& reader,
                                          workstation_bridge::WorkstationBridge& bridge, const Settings& settings);

// This service with `settings`, as a connection's bridge runs it on each forwarded channel (the program hands it to
// the connections when it wires its subsystems; tests with their own settings).
workstation_bridge::Serve service(Settings settings);

}  // namespace bridge::serve
