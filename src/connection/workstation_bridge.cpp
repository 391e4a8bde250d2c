/*
 * Sets up a workstation's forwarded socket and controls the channels served for it. forward
 * prepares the remote home, asks for the forwarding and keeps the resulting socket for later
 * callers; it also publishes the path, which remote_socket reads without a lock. take_channel_slot
 * and ChannelSlot count channels in flight, and serve passes a channel to the bridge's service or
 * closes it.
 */
#include "src/connection/workstation_bridge.hpp"

#include <utility>

#include "platform/base/text.hpp"
#include "src/connection/remote_calls.hpp"

namespace bridge::workstation_bridge {

namespace base = platform::base;

std::string forward_error_text(const platform::ssh::Error& error) {
  switch (error.kind) {
    case platform::ssh::ErrorKind::refused:
      return "The request was rejected by the other party";
    case platform::ssh::ErrorKind::disconnected:
      return "Disconnected";
    case platform::ssh::ErrorKind::failed:
      return "Channel send error";
    // Leaves the switch for the error's own message.
    case platform::ssh::ErrorKind::cancelled:
      break;
  }
  return error.message;
}

boost::asio::awaitable<base::Result<socket::RemoteSocket, BridgeUnavailable>> WorkstationBridge::forward(
    ssh::RemoteCalls calls, platform::ssh::Client connection) {
  // Held across the set-up, so that a second caller waits for it and then finds its socket (or tries itself).
  auto slot = co_await forwarded_.lock();
  if (*slot) co_return **slot;
  auto prepared = co_await calls.relayed(std::string(kPrepareHome), std::string());
  if (!prepared) co_return base::unexpected(BridgeUnavailable{std::move(prepared).error()});
  // An absent exit code, as after a signal, also differs from 0 and counts as a failure.
  if (prepared->exit != 0u) {
    const std::string detail = base::utf8_lossy(prepared->err);
    co_return base::unexpected(
        BridgeUnavailable{std::string(kNotPrepared) + std::string(base::take_chars(base::trim(detail), kDetailChars))});
  }
  auto home = socket::RemoteHome::parse(base::utf8_lossy(prepared->out));
  if (!home) co_return base::unexpected(BridgeUnavailable{std::move(home).error()});
  socket::RemoteSocket remote(*home, socket_name_);
  auto forwarded = co_await connection.forward_streamlocal(remote.path());
  if (!forwarded)
    co_return base::unexpected(
        BridgeUnavailable{std::string(kNotForwarded) + remote.path() + ": " + forward_error_text(forwarded.error())});
  (void)set_remote_socket(remote.path());
  *slot = remote;
  co_return remote;
}

void WorkstationBridge::stamp_paste(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(decision_lock_);
  decision_state_.last_paste = at;
}

std::optional<std::chrono::steady_clock::time_point> WorkstationBridge::last_paste() const {
  std::lock_guard lock(decision_lock_);
  return decision_state_.last_paste;
}

bool WorkstationBridge::set_remote_socket(std::string path) {
  std::lock_guard lock(set_lock_);
  // The first path stays for good. Replacing it would leave views handed out by remote_socket
  // dangling.
  if (path_) return false;
  path_ = std::make_unique<const std::string>(std::move(path));
  // Pairs with the acquire load in remote_socket: a reader that sees the pointer also sees the
  // finished string.
  published_.store(path_.get(), std::memory_order_release);
  return true;
}

std::optional<std::string_view> WorkstationBridge::remote_socket() const {
  const std::string* path = published_.load(std::memory_order_acquire);
  if (!path) return std::nullopt;
  return std::string_view(*path);
}

ChannelSlot::~ChannelSlot() {
  // A slot with no bridge holds no place, so it must not lower the count.
  if (bridge_) bridge_->channels_.fetch_sub(1);
}

std::optional<ChannelSlot> take_channel_slot(std::shared_ptr<WorkstationBridge> bridge) {
  std::size_t taken = bridge->channels_.load();
  do {
    // Checked again after each failed exchange, which reloads taken. If two callers compete for
    // the last place, one exchange succeeds; the other caller then reads the full count and gets
    // nothing.
    if (taken >= kChannelsInFlight) return std::nullopt;
  } while (!bridge->channels_.compare_exchange_weak(taken, taken + 1));
  return ChannelSlot(std::move(bridge));
}

boost::asio::awaitable<void> serve(platform::ssh::Channel channel, std::shared_ptr<WorkstationBridge> bridge) {
  // A missing bridge and a bridge with an empty service both lead to the close below. The local
  // copy keeps the callable alive while its coroutine runs.
  Serve run = bridge ? bridge->service() : Serve();
  if (run) {
    co_await run(std::move(channel), std::move(bridge));
    co_return;
  }
  // Closing is best effort: the session may have ended meanwhile, and then the channel is gone anyway.
  (void)co_await channel.close();
}

}  // namespace bridge::workstation_bridge
