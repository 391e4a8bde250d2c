#pragma once
// The handler of every SSH session to a workstation: it pins the workstation's host keys, admits the bridge's
// forwarded Unix-socket channel for the one path this connection forwarded, and tells the reconnect supervisor
// when the session ends. Every other callback keeps the SSH client's default.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/channel.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/connection/drop_notice.hpp"
#include "src/connection/workstation_bridge.hpp"

namespace ssh {

namespace pssh = platform::ssh;
namespace rt = platform::rt;

inline constexpr std::string_view kBridgeSocketRefused = "bridge_socket_refused";

// Whom to tell when the session ends: the supervisor's drop loop reads (workstation, serial) from `sender`.
struct DropNotice {
  std::string workstation;
  std::uint64_t serial = 0;
  rt::Sender<connection::DropNotice> sender;
};

// The service's host-key lines (OpenSSH public-key form) as keys; a line that doesn't read as one is left out.
std::vector<pssh::PublicKey> read_host_keys(const std::vector<std::string>& lines);

// True when `presented` is a plain key whose algorithm and key material equal one of `pinned`. Certificates are
// never trusted, whoever signed them.
bool host_key_pinned(const std::vector<pssh::PublicKey>& pinned, const pssh::PublicKey& presented);

// True when the bridge's remote socket is set and `path` is that path byte for byte (no normalisation).
bool bridge_socket_wanted(const bridge::workstation_bridge::WorkstationBridge& bridge, std::string_view path);

class Pinned : public pssh::Handler {
 public:
  Pinned(std::vector<pssh::PublicKey> host_keys, std::optional<DropNotice> drop,
         std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge);

  bool check_server_key(const pssh::PublicKey& key) override;
  // A wanted channel is accepted and served by a task of its own on the shared runtime, unless the connection
  // serves kChannelsInFlight already (then it is rejected at once); any other is recorded as a security refusal and
  // rejected (reason 1).
  void forwarded_streamlocal(pssh::ForwardedStreamlocal& open) override;
  void session_ended(const pssh::SessionEnd& end) override;

  // The decision of forwarded_streamlocal, with its telemetry for a refusal.
  bool admit_forwarded(std::string_view path) const;

 private:
  std::vector<pssh::PublicKey> host_keys_;
  std::optional<DropNotice> drop_;
  std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge_;
};

}  // namespace ssh
