// The in-memory pipe between a transport and the SSH client.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

#include "platform/ssh/pipe_internal.hpp"

namespace platform::ssh {

namespace asio = boost::asio;
using local_socket = asio::local::stream_protocol::socket;

struct TunnelEnd::Impl {
  Impl(Executor ex, std::shared_ptr<detail::PipeLink> l) : socket(std::move(ex)), link(std::move(l)) {}
  local_socket socket;
  std::shared_ptr<detail::PipeLink> link;
};

TunnelEnd::TunnelEnd() = default;
TunnelEnd::TunnelEnd(TunnelEnd&&) noexcept = default;
TunnelEnd& TunnelEnd::operator=(TunnelEnd&&) noexcept = default;
TunnelEnd::~TunnelEnd() { close(); }

Task<base::Result<std::size_t, std::string>> TunnelEnd::read_some(char* data, std::size_t size) {
  if (!impl_ || !impl_->socket.is_open()) co_return base::unexpected(std::string("the pipe is closed"));
  auto [ec, n] = co_await impl_->socket.async_read_some(asio::buffer(data, size), asio::as_tuple(asio::use_awaitable));
  // Room in the pipe again: the session may have output waiting for it.
  impl_->link->activity();
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return base::unexpected(ec.message());
  co_return n;
}

Task<base::Result<void, std::string>> TunnelEnd::write(std::string_view bytes) {
  if (!impl_ || !impl_->socket.is_open()) co_return base::unexpected(std::string("the pipe is closed"));
  auto [ec, n] = co_await asio::async_write(impl_->socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  (void)n;
  impl_->link->activity();
  if (ec) co_return base::unexpected(ec.message());
  co_return base::Result<void, std::string>{};
}

void TunnelEnd::close() {
  if (!impl_) return;
  boost::system::error_code ec;
  if (impl_->socket.is_open()) {
    impl_->socket.shutdown(asio::socket_base::shutdown_both, ec);
    impl_->socket.close(ec);
  }
  impl_->link->activity();  // the session reads the end of its stream
}

ClientEnd::ClientEnd(ClientEnd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), link_(std::move(o.link_)) {}
ClientEnd& ClientEnd::operator=(ClientEnd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    link_ = std::move(o.link_);
  }
  return *this;
}
ClientEnd::~ClientEnd() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<Pipe, std::string> make_pipe(Executor tunnel_executor, std::size_t buffer_bytes) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
    return base::unexpected(std::string("socketpair: ") + std::strerror(errno));
  const int size = static_cast<int>(buffer_bytes);
  for (int fd : sv) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  auto link = std::make_shared<detail::PipeLink>();
  Pipe pipe;
  pipe.tunnel.impl_ = std::make_unique<TunnelEnd::Impl>(tunnel_executor, link);
  boost::system::error_code ec;
  pipe.tunnel.impl_->socket.assign(asio::local::stream_protocol(), sv[1], ec);
  if (ec) {
    ::close(sv[0]);
    ::close(sv[1]);
    return base::unexpected(ec.message());
  }
  pipe.client.fd_ = sv[0];
  pipe.client.link_ = std::move(link);
  return pipe;
}

}  // namespace platform::ssh
