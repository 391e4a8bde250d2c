// The libssh driver: one session per strand, libssh in non-blocking mode over the pipe's client end.
//
// How it is driven (each rule mends a hang met with libssh 0.10):
// - Every byte reaching libssh's socket is written by the tunnel, and libssh's output drains only when the tunnel
//   reads; both wake the session through the pipe's hook, and the session then polls libssh. Nothing waits for
//   readiness on libssh's socket.
// - libssh reads at most 4096 bytes per poll: a wake-up polls until a poll reads nothing.
// - Any libssh call may process packets that complete another waiting operation: when a call consumed input, every
//   waiter is woken again (`call`).
// - libssh makes a supplied socket blocking during the handshake; O_NONBLOCK is put back after each step.
// - libssh keeps one request in flight per channel and one global request per session, and silently answers a
//   second one with the first one's result: requests are queued here.
// - libssh's own keepalive leaves its global request pending in non-blocking mode; ours goes through the queue.
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <limits>
#include <mutex>

#include "platform/rt/strand.hpp"
#include "platform/ssh/keys_internal.hpp"
#include "platform/ssh/pipe_internal.hpp"
#include "platform/ssh/streamlocal.hpp"

namespace platform::ssh {
namespace asio = boost::asio;

namespace {

// ssh_init once per process; required when libssh is linked statically.
void init_libssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

Error error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

ChannelEvent event_of(ChannelEvent::Kind kind) {
  ChannelEvent ev;
  ev.kind = kind;
  return ev;
}

const char kEnded[] = "the SSH session has ended";
const char kCancelled[] = "cancelled";
const char kKeepalive[] = "keepalive@openssh.com";

}  // namespace

namespace detail {

struct ChannelCore;

// One session's driver. Everything but `closed` runs on its strand.
struct Core : std::enable_shared_from_this<Core> {
 public:
  Core(Executor ex, std::shared_ptr<Handler> h, Settings s)
      : strand_(asio::make_strand(ex)),
        progress_(strand_, asio::steady_timer::time_point::max()),
        keepalive_timer_(strand_),
        settings_(s),
        handler_(std::move(h)) {}

  ~Core() {
    // The last reference: nothing else uses this session any more, on any thread.
    if (link_) link_->set_activity(nullptr);
    if (event_) {
      if (session_) ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
    }
    if (session_) ssh_free(session_);  // closes libssh's socket
    if (fd_unowned_ >= 0) ::close(fd_unowned_);
  }

  const asio::strand<Executor>& strand() const { return strand_; }
  const Settings& settings() const { return settings_; }
  bool ended() const { return ended_; }
  bool closed() const { return closed_.load(); }  // any thread

  // The pipe's hook, before `connect`: the tunnel's reads and writes wake the session through it.
  void attach(std::shared_ptr<PipeLink> link) { link_ = std::move(link); }
  // The public handles' owner once connected; empty once the last handle has gone.
  void set_owner(const std::shared_ptr<Owner>& owner) { owner_ = owner; }
  std::shared_ptr<Owner> owner() const { return owner_.lock(); }

  Error ended_error() const { return error(ErrorKind::disconnected, kEnded); }
  // libssh's last error.
  Error last_error() const { return error(ErrorKind::failed, ssh_get_error(session_)); }
  // What a failed libssh call means: the end of the session when it has ended, else libssh's last error.
  Error failure() const { return ended_ || !ssh_is_connected(session_) ? ended_error() : last_error(); }

  // ---- waking ----

  void wake() { progress_.cancel(); }

  // Waits for the next sign of progress. false when the caller cancelled the wait.
  Task<bool> wait_progress() {
    // Operations don't throw on cancellation (on_strand): one requested before this wait began ends it here.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return false;
    auto [ec] = co_await progress_.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
  }

  // Every libssh call goes through here: when it consumed input, another round wakes the other waiters.
  template <class F>
  auto call(F&& f) {
    const auto before = socket_counter_.in_bytes;
    auto r = f();
    if (socket_counter_.in_bytes != before) post_drive();
    return r;
  }

  // Calls `f` (through `call`) until it answers something other than `again` or the session ends, waiting for
  // progress in between. None when the caller cancelled the wait: the operation stays pending inside libssh.
  template <class F>
  Task<std::optional<int>> until_done(F f, int again = SSH_AGAIN) {
    for (;;) {
      const int rc = call(f);
      if (rc != again || ended_) co_return rc;
      if (!co_await wait_progress()) co_return std::nullopt;
    }
  }

  std::shared_ptr<ChannelCore> adopt_channel(ssh_channel channel);
  Task<Result<std::shared_ptr<ChannelCore>>> open_session();

  // Ends the session from this side with SSH_MSG_DISCONNECT (`description` as its text) and closes the pipe.
  void disconnect(const std::string& description) {
    if (ended_) return;
    ssh_session_set_disconnect_message(session_, description.c_str());
    disconnect_libssh();
    finish(SessionEnd{SessionEnd::Kind::local_disconnect, description});
  }
  // The same when the last handle has gone, with libssh's own disconnect text.
  void drop() {
    if (ended_) return;
    disconnect_libssh();
    finish(SessionEnd{SessionEnd::Kind::local_disconnect, "the session was dropped"});
  }

 private:
  int fd() const { return session_ ? ssh_get_fd(session_) : -1; }

  void make_nonblocking() {
    const int f = fd();
    if (f >= 0) ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
  }

  void post_drive() {
    if (drive_posted_) return;
    drive_posted_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->drive_posted_ = false;
      self->drive();
    });
  }

  // Reads what the socket holds, runs the callbacks, wakes every waiter, notices the end of the session.
  void drive() {
    if (ended_ || !session_) return;
    if (event_) {
      // Until a poll reads nothing: cheaper than asking the socket how much it holds after every 4096 bytes.
      for (int i = 0; i < 1024; ++i) {
        const auto before = socket_counter_.in_bytes;
        ssh_event_dopoll(event_, 0);
        if (ended_ || socket_counter_.in_bytes == before) break;
      }
    }
    wake();
    if (established_ && !ssh_is_connected(session_)) end_from_libssh();
  }

  void end_from_libssh() {
    // ssh_get_disconnect_message overwrites the last error: read that first.
    std::string error_text = ssh_get_error(session_);
    const char* disconnect = ssh_get_disconnect_message(session_);
    if (disconnect != nullptr)
      finish(SessionEnd{SessionEnd::Kind::remote_disconnect, disconnect});
    else
      finish(SessionEnd{SessionEnd::Kind::error, error_text.empty() ? std::string("disconnected") : error_text});
  }

  // Sends SSH_MSG_DISCONNECT. libssh (0.10.6) forgets a socket it was handed at disconnect without closing it,
  // so the pipe would stay open and its tunnel would never see the end (nor would the server, when the
  // message is still queued): the pipe is shut and closed here. A libssh that closed it itself leaves nothing
  // open to close.
  void disconnect_libssh() {
    const int f = fd();
    ssh_disconnect(session_);
    if (f >= 0 && fd() < 0 && ::fcntl(f, F_GETFD) != -1) {
      ::shutdown(f, SHUT_RDWR);
      ::close(f);
    }
  }

  void finish(SessionEnd end) {
    if (ended_) return;
    ended_ = true;
    closed_.store(true);
    const int f = fd();
    if (f >= 0) ::shutdown(f, SHUT_RDWR);  // the tunnel sees the end and closes its side
    keepalive_timer_.cancel();
    wake();
    // A session that never got past key exchange ends without a word to the handler.
    if (established_ && handler_) handler_->session_ended(end);
  }

  // ---- connect ----

  // One option; a value libssh refuses fails the connection rather than leave libssh's default in place.
  Result<void> set_option(ssh_options_e option, const void* value, std::string_view what) {
    if (ssh_options_set(session_, option, value) == SSH_OK) return {};
    std::string text = ssh_get_error(session_);
    std::string message = "couldn't set the SSH session's " + std::string(what);
    if (!text.empty()) message += ": " + text;
    return base::unexpected(error(ErrorKind::failed, std::move(message)));
  }

  Result<void> configure() {
    if (auto r = set_option(SSH_OPTIONS_HOST, "workstation", "host name"); !r) return r;
    bool process_config = false;
    if (auto r = set_option(SSH_OPTIONS_PROCESS_CONFIG, &process_config, "configuration reading"); !r) return r;
    if (auto r = set_option(SSH_OPTIONS_KNOWNHOSTS, "/dev/null", "known-hosts file"); !r) return r;
    if (auto r = set_option(SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null", "global known-hosts file"); !r) return r;
    std::uint64_t rekey_bytes = settings_.rekey_bytes;
    if (auto r = set_option(SSH_OPTIONS_REKEY_DATA, &rekey_bytes, "rekey data limit"); !r) return r;
    // Seconds: libssh multiplies them by 1000 into a 32-bit count, so milliseconds here would overflow it and rekey
    // every packet. Its own overflow check misses most larger values (5000000 s would wrap to about 8 days).
    constexpr std::int64_t kMostRekeySeconds = std::numeric_limits<std::uint32_t>::max() / 1000;
    const std::int64_t seconds = settings_.rekey_time.count();
    if (seconds < 0 || seconds > kMostRekeySeconds)
      return base::unexpected(
          error(ErrorKind::failed, "couldn't set the SSH session's rekey time: " + std::to_string(seconds) +
                                       " s is outside 0 to " + std::to_string(kMostRekeySeconds) + " s"));
    std::uint32_t rekey_seconds = static_cast<std::uint32_t>(seconds);
    return set_option(SSH_OPTIONS_REKEY_TIME, &rekey_seconds, "rekey time");
  }

 public:
  Task<Result<void>> connect(int pipe_fd) {
    init_libssh();
    session_ = ssh_new();
    if (session_ == nullptr) {
      fd_unowned_ = pipe_fd;
      co_return base::unexpected(error(ErrorKind::failed, "couldn't create an SSH session"));
    }
    socket_t sock = pipe_fd;
    if (auto r = set_option(SSH_OPTIONS_FD, &sock, "tunnel socket"); !r) {
      fd_unowned_ = pipe_fd;
      co_return r;
    }
    // libssh owns the socket from here on.
    auto r = configure();
    if (!r) {
      finish(SessionEnd{});
      co_return r;
    }
    ssh_set_blocking(session_, 0);
    ssh_set_counters(session_, &socket_counter_, &raw_counter_);
    ssh_set_message_callback(session_, &Core::on_message, this);

    std::weak_ptr<Core> weak = weak_from_this();
    auto ex = strand_;
    link_->set_activity([weak, ex] {
      if (auto self = weak.lock()) asio::dispatch(ex, [self] { self->drive(); });
    });

    auto step = [this] {
      const int r = ssh_connect(session_);
      make_nonblocking();
      return r;
    };
    const auto connected = co_await until_done(step);
    if (!connected) {
      finish(SessionEnd{});
      co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    }
    const int rc = *connected;
    if (rc != SSH_OK) {
      std::string text = ssh_get_error(session_);
      finish(SessionEnd{});
      co_return base::unexpected(error(ErrorKind::failed, text));
    }
    ssh_key server = nullptr;
    std::optional<PublicKey> key;
    if (ssh_get_server_publickey(session_, &server) == SSH_OK && server != nullptr) {
      key = public_key_of(server);
      ssh_key_free(server);
    }
    if (!key || !handler_ || !handler_->check_server_key(*key)) {
      finish(SessionEnd{});
      co_return base::unexpected(error(ErrorKind::refused, "the server's host key was refused"));
    }
    established_ = true;
    event_ = ssh_event_new();
    ssh_event_add_session(event_, session_);
    asio::co_spawn(strand_, keepalive_loop(shared_from_this()), asio::detached);
    post_drive();
    co_return Result<void>{};
  }

  // ---- authentication ----

  Task<Result<void>> authenticate(std::string user, PrivateKey key, const PrivateKey::Impl* impl) {
    (void)key;  // keeps the libssh key alive across the waits
    if (ended_) co_return base::unexpected(ended_error());
    auth_pending_ = true;
    auto step = [&] { return ssh_userauth_publickey(session_, user.c_str(), impl->key); };
    const auto answered = co_await until_done(step, SSH_AUTH_AGAIN);
    auth_pending_ = false;
    if (!answered) co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    const int rc = *answered;
    if (rc == SSH_AUTH_SUCCESS) {
      authenticated_ = true;
      co_return Result<void>{};
    }
    if (ended_ || !ssh_is_connected(session_)) co_return base::unexpected(ended_error());
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
      co_return base::unexpected(error(ErrorKind::refused, "the server refused the key"));
    co_return base::unexpected(error(ErrorKind::failed, ssh_get_error(session_)));
  }

  // ---- global requests (one in flight per session) ----

  Task<Result<void>> global_request(std::string name, std::string data) {
    while (global_busy_ && !ended_)
      if (!co_await wait_progress()) co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    if (ended_) co_return base::unexpected(ended_error());
    global_busy_ = true;
    auto step = [&] { return streamlocal::global_request(session_, name.c_str(), data, true); };
    const auto answered = co_await until_done(step);
    // A cancelled request stays pending inside libssh: the queue stays blocked until the session ends, rather than
    // let the next request be answered with this one's reply.
    if (answered) global_busy_ = false;
    wake();
    if (!answered) co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    const int rc = *answered;
    if (rc == SSH_OK) co_return Result<void>{};
    if (ended_ || !ssh_is_connected(session_)) co_return base::unexpected(ended_error());
    if (ssh_get_error_code(session_) == SSH_REQUEST_DENIED)
      co_return base::unexpected(error(ErrorKind::refused, "The request was rejected by the other party"));
    co_return base::unexpected(error(ErrorKind::failed, ssh_get_error(session_)));
  }

  Task<Result<void>> keepalive() {
    if (!authenticated_ && !ended_) co_return base::unexpected(error(ErrorKind::failed, "not signed in"));
    std::string name(kKeepalive);
    std::string data;
    auto r = co_await global_request(std::move(name), std::move(data));
    // OpenSSH answers an unknown global request with failure: an answer all the same.
    if (r || r.error().kind == ErrorKind::refused) co_return Result<void>{};
    co_return r;
  }

 private:
  // ---- keepalive ----

  static Task<void> keepalive_loop(std::shared_ptr<Core> self) {
    unsigned unanswered = 0;
    bool outstanding = false;
    auto last_input = self->socket_counter_.in_bytes;
    auto answered = std::make_shared<bool>(false);
    while (!self->ended_) {
      self->keepalive_timer_.expires_after(self->settings_.keepalive_interval);
      auto [ec] = co_await self->keepalive_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
      if (self->ended_) break;
      if (!self->authenticated_) {
        // No global request may be sent before sign-in; an authentication that gets no byte back for as many
        // intervals counts the same way.
        const auto input = self->socket_counter_.in_bytes;
        if (self->auth_pending_ && input == last_input)
          ++unanswered;
        else
          unanswered = 0;
        last_input = input;
      } else if (outstanding && !*answered) {
        ++unanswered;
      } else {
        unanswered = 0;
        outstanding = true;
        *answered = false;
        asio::co_spawn(self->strand_, send_keepalive(self, answered), asio::detached);
        continue;
      }
      if (self->settings_.keepalive_max_unanswered > 0 && unanswered >= self->settings_.keepalive_max_unanswered) {
        self->finish(SessionEnd{SessionEnd::Kind::error, std::to_string(unanswered) + " keepalives unanswered"});
        break;
      }
    }
  }

  static Task<void> send_keepalive(std::shared_ptr<Core> self, std::shared_ptr<bool> answered) {
    auto r = co_await self->keepalive();
    if (r) *answered = true;
  }

  // ---- incoming messages ----

  static int on_message(ssh_session, ssh_message message, void* user) {
    auto* self = static_cast<Core*>(user);
    if (ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(message) == SSH_CHANNEL_UNKNOWN) {
      const auto* open = streamlocal::current_channel_open();
      if (open != nullptr && open->type == streamlocal::kForwardedChannel && open->socket_path && self->handler_ &&
          !self->ended_) {
        ForwardedStreamlocal request(self, message, *open->socket_path);
        self->handler_->forwarded_streamlocal(request);
        if (request.accepted()) return 0;
      }
    }
    return 1;  // libssh's default reply: for a channel open, a failure with reason 1 (administratively prohibited)
  }

  asio::strand<Executor> strand_;
  asio::steady_timer progress_;
  asio::steady_timer keepalive_timer_;
  Settings settings_;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<PipeLink> link_;
  std::weak_ptr<Owner> owner_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  int fd_unowned_ = -1;
  ssh_counter_struct socket_counter_{};
  ssh_counter_struct raw_counter_{};
  bool drive_posted_ = false;
  bool established_ = false;
  bool authenticated_ = false;
  bool auth_pending_ = false;
  bool ended_ = false;
  bool global_busy_ = false;
  std::atomic<bool> closed_{false};
};

// The public Client handles share one Owner; when the last goes, the session is ended.
struct Owner {
  explicit Owner(std::shared_ptr<Core> c) : core(std::move(c)) {}
  ~Owner() {
    auto c = core;
    asio::post(c->strand(), [c] { c->drop(); });
  }
  std::shared_ptr<Core> core;
};

struct ChannelCore : std::enable_shared_from_this<ChannelCore> {
  ChannelCore(std::shared_ptr<Core> c, ssh_channel ch) : core(std::move(c)), channel(ch) {
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = this;
    callbacks.channel_data_function = &ChannelCore::on_data;
    callbacks.channel_eof_function = &ChannelCore::on_eof;
    callbacks.channel_close_function = &ChannelCore::on_close;
    callbacks.channel_exit_status_function = &ChannelCore::on_exit_status;
    callbacks.channel_exit_signal_function = &ChannelCore::on_exit_signal;
    ssh_set_channel_callbacks(channel, &callbacks);
  }

  // On the strand, when the last handle is gone.
  void release() {
    if (!channel) return;
    // Once the session has ended libssh frees the channels itself (ssh_disconnect, ssh_free) and runs no more
    // callbacks: the channel must not be touched again.
    if (!core->ended()) {
      ssh_remove_channel_callbacks(channel, &callbacks);
      // Sends the close when the channel is still open; libssh frees it once the server's close came.
      ssh_channel_free(channel);
    }
    channel = nullptr;
    queue.clear();
    deferred.clear();
  }

  bool stream_over() const { return (remote_closed && queue.empty() && !holding) || core->ended(); }

  void push(ChannelEvent ev) {
    if (holding)
      deferred.push_back(std::move(ev));
    else
      queue.push_back(std::move(ev));
    core->wake();
  }

  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* self = static_cast<ChannelCore*>(user);
    const int index = is_stderr ? 1 : 0;
    if (self->holding || self->queue.size() >= self->core->settings().channel_buffer_messages) {
      // libssh keeps the bytes (and passes its whole buffer each time) and stops growing the window.
      self->holding = true;
      self->held[index] = len;
      return 0;
    }
    ChannelEvent ev;
    ev.kind = is_stderr ? ChannelEvent::Kind::extended_data : ChannelEvent::Kind::data;
    ev.bytes.assign(static_cast<const char*>(data), len);
    self->queue.push_back(std::move(ev));
    self->core->wake();
    return static_cast<int>(len);
  }
  static void on_eof(ssh_session, ssh_channel, void* user) {
    auto* self = static_cast<ChannelCore*>(user);
    self->push(event_of(ChannelEvent::Kind::eof));
  }
  static void on_close(ssh_session, ssh_channel, void* user) {
    auto* self = static_cast<ChannelCore*>(user);
    self->remote_closed = true;
    self->push(event_of(ChannelEvent::Kind::close));
  }
  static void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    auto* self = static_cast<ChannelCore*>(user);
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::exit_status;
    ev.exit_status = static_cast<std::uint32_t>(status);
    self->push(std::move(ev));
  }
  static void on_exit_signal(ssh_session, ssh_channel, const char* signal, int core_dumped, const char* message,
                             const char*, void* user) {
    auto* self = static_cast<ChannelCore*>(user);
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::exit_signal;
    ev.signal = signal ? signal : "";
    ev.core_dumped = core_dumped != 0;
    ev.error_message = message ? message : "";
    self->push(std::move(ev));
  }

  // Moves what libssh kept for a full queue into the queue, then the messages that came after it.
  void refill() {
    if (!holding || !channel || core->ended()) return;
    const std::size_t capacity = core->settings().channel_buffer_messages;
    char buf[32768];
    for (int index = 0; index < 2; ++index) {
      while (held[index] > 0 && queue.size() < capacity) {
        const auto want = static_cast<uint32_t>(std::min<std::size_t>(held[index], sizeof buf));
        const int n = core->call([&] { return ssh_channel_read_nonblocking(channel, buf, want, index); });
        if (n <= 0) {
          held[index] = 0;
          break;
        }
        ChannelEvent ev;
        ev.kind = index ? ChannelEvent::Kind::extended_data : ChannelEvent::Kind::data;
        ev.bytes.assign(buf, static_cast<std::size_t>(n));
        queue.push_back(std::move(ev));
        held[index] -= std::min<std::size_t>(held[index], static_cast<std::size_t>(n));
      }
    }
    if (held[0] == 0 && held[1] == 0) {
      holding = false;
      for (auto& ev : deferred) queue.push_back(std::move(ev));
      deferred.clear();
    }
  }

  // Requests on one channel go one at a time (libssh keeps one pending request per channel).
  template <class F>
  Task<Result<void>> request(F f) {
    while (requesting && !core->ended())
      if (!co_await core->wait_progress()) co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    if (core->ended() || !channel) co_return base::unexpected(core->ended_error());
    requesting = true;
    const auto answered = co_await core->until_done(f);
    if (!answered) {
      // Left pending inside libssh: the channel takes no more requests.
      core->wake();
      co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    }
    const int rc = *answered;
    requesting = false;
    core->wake();
    if (rc == SSH_OK) co_return Result<void>{};
    co_return base::unexpected(core->failure());
  }

  Task<Result<void>> write(std::string bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      if (core->ended() || !channel) co_return base::unexpected(core->ended_error());
      const auto size = static_cast<uint32_t>(std::min<std::size_t>(bytes.size() - offset, 32768));
      const int n = core->call([&] { return ssh_channel_write(channel, bytes.data() + offset, size); });
      if (n == SSH_ERROR) {
        co_return base::unexpected(core->failure());
      }
      offset += static_cast<std::size_t>(n);
      if (n == 0 && !co_await core->wait_progress())
        co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
    }
    co_return Result<void>{};
  }

  Task<std::optional<ChannelEvent>> next() {
    for (;;) {
      if (!queue.empty()) {
        ChannelEvent ev = std::move(queue.front());
        queue.pop_front();
        refill();
        co_return ev;
      }
      refill();
      if (!queue.empty()) continue;
      if (stream_over() || !channel) co_return std::nullopt;
      if (!co_await core->wait_progress()) co_return std::nullopt;
    }
  }

  std::shared_ptr<Core> core;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::deque<ChannelEvent> queue;
  std::deque<ChannelEvent> deferred;  // messages that arrived while libssh held data for us
  std::size_t held[2] = {0, 0};       // bytes libssh holds: standard output, standard error
  bool holding = false;
  bool remote_closed = false;
  bool requesting = false;
};

std::shared_ptr<ChannelCore> Core::adopt_channel(ssh_channel channel) {
  return std::make_shared<ChannelCore>(shared_from_this(), channel);
}

Task<Result<std::shared_ptr<ChannelCore>>> Core::open_session() {
  if (ended_) co_return base::unexpected(ended_error());
  ssh_channel raw = ssh_channel_new(session_);
  if (raw == nullptr) co_return base::unexpected(last_error());
  auto cc = adopt_channel(raw);
  auto step = [raw] { return ssh_channel_open_session(raw); };
  const auto answered = co_await until_done(step);
  if (!answered) {
    cc->release();
    co_return base::unexpected(error(ErrorKind::cancelled, kCancelled));
  }
  const int rc = *answered;
  if (rc == SSH_OK) co_return cc;
  std::string text = ssh_get_error(session_);
  const bool alive = !ended_ && ssh_is_connected(session_);
  cc->release();
  // libssh reports no reason code; a session that is still up after a failed open was refused by the server.
  if (!alive) co_return base::unexpected(ended_error());
  co_return base::unexpected(error(ErrorKind::refused, text));
}

// A Channel's handles share one of these; the last one releases the libssh channel on the strand.
struct ChannelHandle {
  ChannelHandle(std::shared_ptr<Owner> o, std::shared_ptr<ChannelCore> c) : owner(std::move(o)), core(std::move(c)) {}
  ~ChannelHandle() {
    auto c = core;
    asio::post(c->core->strand(), [c] { c->release(); });
  }
  std::shared_ptr<Owner> owner;  // a channel keeps its session
  std::shared_ptr<ChannelCore> core;
};

}  // namespace detail

// ---- public operations: each hops onto the session's strand ----

using platform::rt::on_strand;

Channel ForwardedStreamlocal::accept() {
  if (decided_) return Channel();
  decided_ = true;
  auto owner = core_->owner();
  if (!owner) return Channel();  // nobody holds the session any more: libssh's default refusal follows
  ssh_channel channel = ssh_message_channel_request_open_reply_accept(static_cast<ssh_message>(message_));
  if (channel == nullptr) return Channel();
  accepted_ = true;
  auto cc = core_->adopt_channel(channel);
  return Channel(std::make_shared<detail::ChannelHandle>(std::move(owner), std::move(cc)));
}

void ForwardedStreamlocal::reject() { decided_ = true; }

Task<Result<Client>> Client::connect(Executor executor, ClientEnd pipe, std::shared_ptr<Handler> handler,
                                     Settings settings) {
  auto core = std::make_shared<detail::Core>(executor, std::move(handler), settings);
  if (pipe.fd_ < 0 || !pipe.link_) co_return base::unexpected(error(ErrorKind::failed, "the pipe is not usable"));
  core->attach(pipe.link_);
  const int fd = std::exchange(pipe.fd_, -1);
  auto r = co_await on_strand(core->strand(), core->connect(fd));
  if (!r) co_return base::unexpected(std::move(r).error());
  auto owner = std::make_shared<detail::Owner>(core);
  core->set_owner(owner);
  co_return Client(std::move(owner));
}

Task<Result<void>> Client::authenticate(std::string user, PrivateKey key) {
  if (!owner_) co_return base::unexpected(error(ErrorKind::failed, "no session"));
  if (key.empty()) co_return base::unexpected(error(ErrorKind::failed, "no key"));
  auto core = owner_->core;
  const auto* impl = key.impl_.get();
  co_return co_await on_strand(core->strand(), core->authenticate(std::move(user), std::move(key), impl));
}

Task<Result<Channel>> Client::open_session() {
  if (!owner_) co_return base::unexpected(error(ErrorKind::failed, "no session"));
  auto core = owner_->core;
  auto owner = owner_;
  auto open = [](std::shared_ptr<detail::Core> c) -> Task<Result<std::shared_ptr<detail::ChannelCore>>> {
    co_return co_await c->open_session();
  };
  auto r = co_await on_strand(core->strand(), open(core));
  if (!r) co_return base::unexpected(std::move(r).error());
  co_return Channel(std::make_shared<detail::ChannelHandle>(std::move(owner), std::move(*r)));
}

Task<Result<void>> Client::forward_streamlocal(std::string socket_path) {
  if (!owner_) co_return base::unexpected(error(ErrorKind::failed, "no session"));
  auto core = owner_->core;
  std::string name(streamlocal::kForwardRequest);
  std::string data = streamlocal::forward_request_data(socket_path);
  co_return co_await on_strand(core->strand(), core->global_request(std::move(name), std::move(data)));
}

Task<void> Client::disconnect(std::string description) {
  if (!owner_) co_return;
  auto core = owner_->core;
  auto run = [](std::shared_ptr<detail::Core> c, std::string text) -> Task<void> {
    // Sends SSH_MSG_DISCONNECT (reason 11) and closes the pipe, which ends the tunnel.
    c->disconnect(text);
    co_return;
  };
  co_await on_strand(core->strand(), run(core, std::move(description)));
}

Task<Result<void>> Client::keepalive() {
  if (!owner_) co_return base::unexpected(error(ErrorKind::failed, "no session"));
  auto core = owner_->core;
  auto run = [](std::shared_ptr<detail::Core> c) -> Task<Result<void>> { co_return co_await c->keepalive(); };
  co_return co_await on_strand(core->strand(), run(core));
}

bool Client::is_closed() const { return !owner_ || owner_->core->closed(); }

// ---- channels ----

namespace {

Task<Result<void>> channel_request(std::shared_ptr<detail::ChannelHandle> h, std::function<int(ssh_channel)> f) {
  auto cc = h->core;
  auto run = [](std::shared_ptr<detail::ChannelCore> c, std::function<int(ssh_channel)> fn) -> Task<Result<void>> {
    auto call = [&c, &fn] { return fn(c->channel); };
    co_return co_await c->request(call);
  };
  co_return co_await on_strand(cc->core->strand(), run(cc, std::move(f)));
}

Error no_channel() { return error(ErrorKind::failed, "no channel"); }

}  // namespace

// (The request is named before the co_await: g++ 12 destroys a temporary std::function in a co_await twice.)
Task<Result<void>> Channel::request_pty(std::string term, std::uint32_t columns, std::uint32_t rows) {
  if (!handle_) co_return base::unexpected(no_channel());
  std::function<int(ssh_channel)> f = [term, columns, rows](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(columns), static_cast<int>(rows));
  };
  co_return co_await channel_request(handle_, std::move(f));
}

Task<Result<void>> Channel::exec(std::string command) {
  if (!handle_) co_return base::unexpected(no_channel());
  std::function<int(ssh_channel)> f = [command](ssh_channel ch) {
    return ssh_channel_request_exec(ch, command.c_str());
  };
  co_return co_await channel_request(handle_, std::move(f));
}

Task<Result<void>> Channel::window_change(std::uint32_t columns, std::uint32_t rows) {
  if (!handle_) co_return base::unexpected(no_channel());
  std::function<int(ssh_channel)> f = [columns, rows](ssh_channel ch) {
    return ssh_channel_change_pty_size(ch, static_cast<int>(columns), static_cast<int>(rows));
  };
  co_return co_await channel_request(handle_, std::move(f));
}

Task<Result<void>> Channel::signal(std::string name) {
  if (!handle_) co_return base::unexpected(no_channel());
  std::function<int(ssh_channel)> f = [name](ssh_channel ch) {
    return ssh_channel_request_send_signal(ch, name.c_str());
  };
  co_return co_await channel_request(handle_, std::move(f));
}

Task<Result<void>> Channel::write(std::string bytes) {
  if (!handle_) co_return base::unexpected(no_channel());
  auto cc = handle_->core;
  auto run = [](std::shared_ptr<detail::ChannelCore> c, std::string b) -> Task<Result<void>> {
    co_return co_await c->write(std::move(b));
  };
  co_return co_await on_strand(cc->core->strand(), run(cc, std::move(bytes)));
}

Task<Result<void>> Channel::send_eof() {
  if (!handle_) co_return base::unexpected(no_channel());
  auto cc = handle_->core;
  auto run = [](std::shared_ptr<detail::ChannelCore> c) -> Task<Result<void>> {
    if (c->core->ended() || !c->channel) co_return base::unexpected(c->core->ended_error());
    const int rc = c->core->call([&] { return ssh_channel_send_eof(c->channel); });
    if (rc == SSH_ERROR) co_return base::unexpected(c->core->last_error());
    co_return Result<void>{};
  };
  co_return co_await on_strand(cc->core->strand(), run(cc));
}

Task<Result<void>> Channel::close() {
  if (!handle_) co_return base::unexpected(no_channel());
  auto cc = handle_->core;
  auto run = [](std::shared_ptr<detail::ChannelCore> c) -> Task<Result<void>> {
    if (c->core->ended() || !c->channel) co_return base::unexpected(c->core->ended_error());
    const int rc = c->core->call([&] { return ssh_channel_close(c->channel); });
    c->core->wake();
    if (rc == SSH_ERROR) co_return base::unexpected(c->core->last_error());
    co_return Result<void>{};
  };
  co_return co_await on_strand(cc->core->strand(), run(cc));
}

Task<std::optional<ChannelEvent>> Channel::next() {
  if (!handle_) co_return std::nullopt;
  auto cc = handle_->core;
  auto run = [](std::shared_ptr<detail::ChannelCore> c) -> Task<std::optional<ChannelEvent>> {
    co_return co_await c->next();
  };
  co_return co_await on_strand(cc->core->strand(), run(cc));
}

}  // namespace platform::ssh
