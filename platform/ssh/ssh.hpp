#pragma once
// SSH protocol client over any byte stream (libssh underneath, linked statically; nothing of it shows here).
//
// Shape: make a Pipe; give its TunnelEnd to whatever carries the bytes (a WebSocket tunnel, a TCP pump) and its
// ClientEnd to Client::connect together with a Handler. Each session is driven by one strand of its own: every
// libssh call and every Handler callback runs there, one at a time. The public operations may be awaited from any
// executor; they hop onto the session's strand and back, and they honour cancellation (an operation cancelled while
// it waits reports ErrorKind::cancelled; a channel request cancelled half-way leaves that channel unusable, so close
// it).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::ssh {

template <class T>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

enum class ErrorKind {
  refused,       // the server said no: host key refused by the handler, authentication denied, channel open or
                 // global request refused; the session goes on (except for a refused host key)
  disconnected,  // the session has ended
  cancelled,     // the caller cancelled the operation while it waited
  failed,        // anything else: the request could not be sent, a protocol error
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;  // libssh's own text where it has one
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = base::Result<T, Error>;

// An SSH public key in its wire form. Two keys are equal when algorithm and key material are (comments never take
// part: they are not kept).
class PublicKey {
 public:
  // One OpenSSH public-key line: algorithm name, base64 key data, optional comment; surrounding white space is
  // ignored. nullopt when it doesn't read as a key of that algorithm.
  static std::optional<PublicKey> from_openssh(std::string_view line);
  // The wire blob (as a server presents it in key exchange).
  static std::optional<PublicKey> from_blob(std::string_view blob);

  const std::string& algorithm() const { return algorithm_; }
  const std::string& blob() const { return blob_; }
  bool is_certificate() const;
  std::string to_openssh() const;  // "algorithm base64", no comment

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  std::string algorithm_;
  std::string blob_;
};

// A private key held in memory only (never written anywhere by this library).
class PrivateKey {
 public:
  PrivateKey() = default;
  // An unencrypted OpenSSH private key text ("-----BEGIN OPENSSH PRIVATE KEY-----" ...). The error text never
  // contains key material.
  static base::Result<PrivateKey, std::string> from_openssh(std::string_view text);
  std::optional<PublicKey> public_key() const;
  bool empty() const { return !impl_; }

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
  friend class Client;
};

// The client settings. Values the library can't set are listed below the struct.
struct Settings {
  // libssh has one data limit that applies to each direction on its own: 1 GiB written, 1 GiB read.
  std::uint64_t rekey_bytes = 1073741824;
  // At most 4294967 s (libssh counts it in 32-bit milliseconds); a value outside fails `connect`, as does any option
  // libssh refuses.
  std::chrono::seconds rekey_time{3600};
  // Keepalive: a keepalive@openssh.com global request with want-reply every interval; the session is dropped when
  // `keepalive_max_unanswered` intervals pass with one unanswered. Any answer counts (OpenSSH answers failure).
  std::chrono::milliseconds keepalive_interval{5000};
  unsigned keepalive_max_unanswered = 2;
  // Messages a channel buffers for a reader that doesn't read. Once full, further data stays inside libssh, which
  // then stops growing the channel's window: the server is paused rather than the client's memory filled.
  std::size_t channel_buffer_messages = 100;
};
// Fixed inside libssh 0.10 and so not settable here:
// - channel window: libssh offers 64000 bytes at first and grows it to 1280000, never 2 MiB;
// - maximum packet size: 32768 for channels the client opens (the wanted value) and 35000 for channels it accepts;
// - Diffie-Hellman group exchange sizes: 2048/2048/8192 bits; group exchange is negotiated only when the server
//   offers none of libssh's preferred curve25519/ECDH methods (OpenSSH always does);
// - inactivity time-out: none in non-blocking use, which is the wanted value;
// - pty-req and exec always ask for a reply, and the operations below wait for it;
// - disconnect: reason code 11 (by application) always, language tag "" rather than a chosen one.

class Client;
class Channel;

namespace detail {
struct PipeLink;
struct Core;
struct ChannelCore;
struct Owner;
struct ChannelHandle;
}  // namespace detail

// The tunnel's end of the pipe: one reader and one writer at a time, both on the executor given to make_pipe.
class TunnelEnd {
 public:
  TunnelEnd();
  TunnelEnd(TunnelEnd&&) noexcept;
  TunnelEnd& operator=(TunnelEnd&&) noexcept;
  ~TunnelEnd();

  // Bytes the SSH client wrote; 0 when it closed its end.
  Task<base::Result<std::size_t, std::string>> read_some(char* data, std::size_t size);
  // All the bytes, for the SSH client to read; they must stay as they are until the write ends.
  Task<base::Result<void, std::string>> write(std::string_view bytes);
  // Ends both directions: the SSH client sees the end of its byte stream.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend base::Result<struct Pipe, std::string> make_pipe(Executor, std::size_t);
};

// The SSH client's end of the pipe; consumed by Client::connect.
class ClientEnd {
 public:
  ClientEnd() = default;
  ClientEnd(ClientEnd&&) noexcept;
  ClientEnd& operator=(ClientEnd&&) noexcept;
  ~ClientEnd();

 private:
  int fd_ = -1;
  std::shared_ptr<detail::PipeLink> link_;
  friend base::Result<struct Pipe, std::string> make_pipe(Executor, std::size_t);
  friend class Client;
};

struct Pipe {
  TunnelEnd tunnel;
  ClientEnd client;
};

inline constexpr std::size_t kPipeBufferBytes = 262144;
// A bidirectional in-memory byte pipe (a Unix socket pair, since libssh reads a file descriptor).
base::Result<Pipe, std::string> make_pipe(Executor tunnel_executor, std::size_t buffer_bytes = kPipeBufferBytes);

// One message of a channel, in arrival order.
struct ChannelEvent {
  enum class Kind { data, extended_data, eof, close, exit_status, exit_signal };
  Kind kind = Kind::data;
  std::string bytes;              // data (standard output) and extended data (standard error)
  std::uint32_t exit_status = 0;  // exit_status
  std::string signal;             // exit_signal: the name without "SIG", e.g. "KILL"
  bool core_dumped = false;       // exit_signal
  std::string error_message;      // exit_signal
};

class Channel {
 public:
  Channel() = default;
  bool valid() const { return handle_ != nullptr; }

  // Pseudo-terminal: pixel size 0 x 0 and no terminal modes.
  Task<Result<void>> request_pty(std::string term, std::uint32_t columns, std::uint32_t rows);
  Task<Result<void>> exec(std::string command);
  Task<Result<void>> window_change(std::uint32_t columns, std::uint32_t rows);
  Task<Result<void>> signal(std::string name);  // without "SIG", e.g. "TERM"
  // Returns once every byte was handed to the session (waiting for the server's window as needed).
  Task<Result<void>> write(std::string bytes);
  Task<Result<void>> send_eof();
  Task<Result<void>> close();
  // The next message; nullopt once the message stream has ended (after the close message, or when the session
  // ended). Not reading is how a reader pauses the server (Settings::channel_buffer_messages).
  Task<std::optional<ChannelEvent>> next();

 private:
  explicit Channel(std::shared_ptr<detail::ChannelHandle> h) : handle_(std::move(h)) {}
  std::shared_ptr<detail::ChannelHandle> handle_;
  friend class Client;
  friend class ForwardedStreamlocal;
  friend struct detail::Core;
};

// A forwarded-streamlocal@openssh.com channel that the server opens (a connection to a Unix socket the client asked
// it to forward). It must be decided inside the handler's callback.
class ForwardedStreamlocal {
 public:
  const std::string& socket_path() const { return socket_path_; }
  // Accepts the open; the channel carries the connection's bytes both ways. Not valid after the callback returns.
  Channel accept();
  // Refuses with reason 1 (administratively prohibited), the only reason libssh can send; also what happens when
  // the callback neither accepts nor rejects.
  void reject();
  bool accepted() const { return accepted_; }

 private:
  ForwardedStreamlocal(detail::Core* core, void* message, std::string path)
      : core_(core), message_(message), socket_path_(std::move(path)) {}
  detail::Core* core_;
  void* message_;
  std::string socket_path_;
  bool accepted_ = false;
  bool decided_ = false;
  friend struct detail::Core;
};

struct SessionEnd {
  enum class Kind {
    remote_disconnect,  // the server sent a disconnect message (its description in `message`)
    local_disconnect,   // Client::disconnect, or every handle of the session was dropped
    error,              // transport end, protocol error, keepalives unanswered
  };
  Kind kind = Kind::error;
  std::string message;
};

// The session's callbacks; they run on the session's strand.
class Handler {
 public:
  virtual ~Handler() = default;
  // The server's host key, after key exchange and before anything else is sent. false abandons the handshake.
  virtual bool check_server_key(const PublicKey& key) = 0;
  // Default: refused.
  virtual void forwarded_streamlocal(ForwardedStreamlocal& open) { open.reject(); }
  // Once, when a session whose host key was accepted ends, whatever ended it. Not called for a failed handshake.
  virtual void session_ended(const SessionEnd& end) { (void)end; }
};

class Client {
 public:
  Client() = default;
  bool valid() const { return owner_ != nullptr; }

  // Version exchange and key exchange over the pipe's client end, with the handler's host-key check. Errors:
  // refused (the handler refused the host key), failed (libssh's handshake error), cancelled.
  static Task<Result<Client>> connect(Executor executor, ClientEnd pipe, std::shared_ptr<Handler> handler,
                                      Settings settings = {});
  // Public-key sign-in. Errors: refused (denied), disconnected (the session ended before an answer), failed (the
  // request could not be sent).
  Task<Result<void>> authenticate(std::string user, PrivateKey key);
  // Errors: refused (the server refused the open, e.g. sshd's MaxSessions), disconnected, failed.
  Task<Result<Channel>> open_session();
  // streamlocal-forward@openssh.com: the server listens on `socket_path` and opens a forwarded-streamlocal channel
  // per connection to it (Handler::forwarded_streamlocal). Errors: refused, disconnected, failed.
  Task<Result<void>> forward_streamlocal(std::string socket_path);
  // A keepalive@openssh.com request that asks for a reply, queued with the session's other global requests; returns
  // once any reply arrives (OpenSSH answers failure, which counts). Errors: disconnected (the session ended before
  // a reply came), failed (no session, or not signed in yet), cancelled. A caller that gives up waiting cancels it;
  // the queue then stays blocked until the session ends, so give up only on a session that is to be dropped.
  Task<Result<void>> keepalive();
  // Sends the disconnect message and ends the session.
  Task<void> disconnect(std::string description);
  // True once the session has ended (from any thread).
  bool is_closed() const;

 private:
  explicit Client(std::shared_ptr<detail::Owner> o) : owner_(std::move(o)) {}
  std::shared_ptr<detail::Owner> owner_;
};

}  // namespace platform::ssh
