#pragma once
// WebSocket client (Beast underneath, kept out of this header). Today it speaks ws:// only, which is what the
// loopback tests of the SSH client need; the connection code of the workstation tunnel grows it (TLS, time limits).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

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

// One read and one write may be in flight at a time (from any executor); close() only when no write is.
class Client {
 public:
  Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // "ws://host:port/path": TCP connect and the opening handshake, no extra headers.
  static Task<Result<Client>> connect(Executor executor, std::string url);
  // The next data message; nullopt when the peer closed the connection (a close frame).
  Task<Result<std::optional<Message>>> read();
  Task<Result<void>> write_binary(std::string bytes);
  // Sends a close frame (failures ignored).
  Task<void> close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::websocket
