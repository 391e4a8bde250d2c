#pragma once
// The registry of live connections: at most one SSH connection per workstation. An entry whose session has ended
// stays until it is replaced or removed, but is never handed out. The lock is held only for a lookup, an insertion
// or a removal; disconnects happen after it is released.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rt/sync.hpp"
#include "src/connection/ssh_over_websocket.hpp"

namespace ssh {

inline constexpr std::string_view kLostDescription = "lost";
inline constexpr std::string_view kSignedOutDescription = "signed out";

class Connections {
 public:
  // The workstation's connection while its session still takes requests.
  boost::asio::awaitable<std::optional<LiveConnection>> live(std::string workstation);
  // A copy of every entry, whether or not its session still takes requests.
  boost::asio::awaitable<std::vector<std::pair<std::string, LiveConnection>>> entries();
  // Stores `connection`; one already there is replaced and dropped, not disconnected.
  boost::asio::awaitable<void> insert(std::string workstation, LiveConnection connection);
  // Removes the workstation's entry only when it is the connection with `serial`, then disconnects it ("lost").
  // True when it removed one.
  boost::asio::awaitable<bool> drop_connection(std::string workstation, std::uint64_t serial);
  // Empties the registry, then disconnects every session one after another ("signed out").
  boost::asio::awaitable<void> close_all();

 private:
  platform::rt::Guarded<std::map<std::string, LiveConnection>> entries_;
};

}  // namespace ssh
