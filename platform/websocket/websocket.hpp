#pragma once
// WebSocket client (Beast and OpenSSL underneath, kept out of this header): ws:// for loopback peers, wss:// for the
// workstation tunnel. The address may carry a short-lived credential in its query, so no failure text repeats it:
// they name the step that failed and host:port only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::websocket {

template <class T>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;
template <class T>
using Result = base::Result<T, std::string>;

struct Message {
  bool binary = true;
  std::string payload;
};

struct Options {
  std::string ca_file;  // extra trusted certificates (PEM) for wss://; empty: the system's store only
  // TCP connect, TLS handshake and opening handshake together must finish within this.
  std::chrono::milliseconds open_limit = std::chrono::seconds(10);
  // Extra headers of the opening request (names lower case); the caller checks that each value may be sent.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Why a connection didn't open: the text (host:port, never the address) and whether the opening limit ran out.
struct OpenError {
  std::string message;
  bool timed_out = false;
  friend bool operator==(const OpenError&, const OpenError&) = default;
};

// One read and one write may be in flight at a time (from any executor); close() only when no write is.
class Client {
 public:
  Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // "ws://host[:port]/path?query" or "wss://...": TCP connect, for wss:// the TLS handshake (the chain and the host
  // checked against the certificate's subject alternative names), then the opening handshake, no extra headers.
  static Task<Result<Client>> connect(Executor executor, std::string url, Options options);
  // The same, telling a time-out from a refusal.
  static Task<base::Result<Client, OpenError>> open(Executor executor, std::string url, Options options);
  // With the default options (an overload, not a default argument: GCC 12 mishandles those on a coroutine).
  static Task<Result<Client>> connect(Executor executor, std::string url);
  // The next data message; nullopt when the peer closed the connection (a close frame).
  Task<Result<std::optional<Message>>> read();
  // The same into `room`'s capacity (a pump hands back the last message's string), so a stream of messages reuses
  // warm memory instead of fresh pages.
  Task<Result<std::optional<Message>>> read(std::string room);
  Task<Result<void>> write_binary(std::string bytes);
  Task<Result<void>> write_text(std::string text);
  // Sends a close frame (failures ignored).
  Task<void> close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::websocket
