#pragma once
// The steps of the WebSocket client on any stream, so that the tests can drive them over an in-memory one. Beast
// lives here: include this only from websocket.cpp and its test.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/websocket/websocket.hpp"

namespace platform::websocket::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;

// The largest message the SSH tunnel writes in one go is a pipe read (32 KiB) plus a little.
inline constexpr std::size_t kWriteBufferBytes = 65536;

// A failure of the opening steps; the stream's deadline running out is the opening limit.
inline std::string opening_failure(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "no answer within the opening limit";
  return ec.message();
}

// The opening handshake on a connected stream, then binary messages of one frame each.
template <class Next>
Task<Result<void>> open(ws::stream<Next>& stream, std::string host, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  if (!headers.empty())
    stream.set_option(ws::stream_base::decorator([headers = std::move(headers)](ws::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
  auto [ec] = co_await stream.async_handshake(host, target, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return base::unexpected("the WebSocket handshake with " + host + " failed: " + opening_failure(ec));
  stream.binary(true);
  // One frame per message, masked in one pass: Beast's defaults cut each message into 4 KiB frames and mask it
  // 4 KiB at a time, one socket write each.
  stream.auto_fragment(false);
  stream.write_buffer_bytes(kWriteBufferBytes);
  co_return Result<void>{};
}

// The next data message; nullopt once the peer has closed. Read straight into the message's own string (`room`'s
// capacity, when given): a tunnel moves every byte of a session through here, and a copy out of a reused buffer
// cost a pass over each.
template <class Next>
Task<Result<std::optional<Message>>> read_message(ws::stream<Next>& stream, std::string room) {
  Message m;
  m.payload = std::move(room);
  m.payload.clear();
  auto into = asio::dynamic_buffer(m.payload);
  auto [ec, n] = co_await stream.async_read(into, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec == ws::error::closed) co_return std::optional<Message>();
  if (ec) co_return base::unexpected(ec.message());
  m.binary = stream.got_binary();
  co_return std::optional<Message>(std::move(m));
}

template <class Next>
Task<Result<void>> write_message(ws::stream<Next>& stream, std::string bytes, bool binary = true) {
  stream.binary(binary);
  auto [ec, n] = co_await stream.async_write(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return base::unexpected(ec.message());
  co_return Result<void>{};
}

// A close frame, failures ignored.
template <class Next>
Task<void> close(ws::stream<Next>& stream) {
  if (!stream.is_open()) co_return;
  auto [ec] = co_await stream.async_close(ws::close_code::normal, asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

}  // namespace platform::websocket::detail
