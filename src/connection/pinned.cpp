#include "src/connection/pinned.hpp"

#include <algorithm>
#include <utility>

#include "platform/rt/runtime.hpp"
#include "src/telemetry/telemetry.hpp"

namespace ssh {

std::vector<pssh::PublicKey> read_host_keys(const std::vector<std::string>& lines) {
  std::vector<pssh::PublicKey> keys;
  for (const auto& line : lines)
    if (auto key = pssh::PublicKey::from_openssh(line)) keys.push_back(std::move(*key));
  return keys;
}

bool host_key_pinned(const std::vector<pssh::PublicKey>& pinned, const pssh::PublicKey& presented) {
  if (presented.is_certificate()) return false;
  // PublicKey equality is algorithm and wire blob; comments are not kept.
  return std::find(pinned.begin(), pinned.end(), presented) != pinned.end();
}

bool bridge_socket_wanted(const bridge::workstation_bridge::WorkstationBridge& bridge, std::string_view path) {
  auto socket = bridge.remote_socket();
  return socket && *socket == path;
}

Pinned::Pinned(std::vector<pssh::PublicKey> host_keys, std::optional<DropNotice> drop,
               std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge)
    : host_keys_(std::move(host_keys)), drop_(std::move(drop)), bridge_(std::move(bridge)) {}

bool Pinned::check_server_key(const pssh::PublicKey& key) { return host_key_pinned(host_keys_, key); }

bool Pinned::admit_forwarded(std::string_view path) const {
  if (bridge_ && bridge_socket_wanted(*bridge_, path)) return true;
  telemetry::record_security_refusal(kBridgeSocketRefused);
  return false;
}

namespace {

// The slot is held in the task's frame until the channel has been served.
boost::asio::awaitable<void> serve_in([[maybe_unused]] bridge::workstation_bridge::ChannelSlot slot,
                                      pssh::Channel channel,
                                      std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge) {
  co_await bridge::workstation_bridge::serve(std::move(channel), std::move(bridge));
}

}  // namespace

void Pinned::forwarded_streamlocal(pssh::ForwardedStreamlocal& open) {
  if (!admit_forwarded(open.socket_path())) {
    open.reject();
    return;
  }
  // Refused at once while the connection serves as many as it may: silent channels must not keep others waiting.
  auto slot = bridge::workstation_bridge::take_channel_slot(bridge_);
  if (!slot) {
    open.reject();
    return;
  }
  // Not awaited: the bridge task lives as long as its channel, concurrently with the session.
  rt::spawn(serve_in(std::move(*slot), open.accept(), bridge_));
}

void Pinned::session_ended(const pssh::SessionEnd& end) {
  (void)end;
  if (!drop_) return;
  // A receiver that is gone loses the notice; the session's end is still reported through its result.
  (void)drop_->sender.send(connection::DropNotice(drop_->workstation, drop_->serial));
  drop_.reset();
}

}  // namespace ssh
