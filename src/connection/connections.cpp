/*
 * Keeps a locked map from workstation to connection and hands out copies, so a connection a caller
 * holds can outlive its entry. What a method takes out of the map moves into a local declared
 * outside the locked block, so it is still there to disconnect or destroy once the lock is gone.
 */
#include "src/connection/connections.hpp"

#include <utility>
#include <vector>

namespace ssh {

boost::asio::awaitable<std::optional<LiveConnection>> Connections::live(std::string workstation) {
  auto entries = co_await entries_.lock();
  auto it = entries->find(workstation);
  if (it == entries->end() || it->second.connection.is_closed()) co_return std::nullopt;
  co_return it->second;
}

boost::asio::awaitable<std::vector<std::pair<std::string, LiveConnection>>> Connections::entries() {
  auto entries = co_await entries_.lock();
  co_return std::vector<std::pair<std::string, LiveConnection>>(entries->begin(), entries->end());
}

boost::asio::awaitable<void> Connections::insert(std::string workstation, LiveConnection connection) {
  std::optional<LiveConnection> replaced;  // dropped after the lock: the last copy ends its session
  {
    auto entries = co_await entries_.lock();
    // When the key exists, try_emplace changes nothing and `it` points at the old entry, which the
    // exchange then swaps out.
    auto [it, fresh] = entries->try_emplace(std::move(workstation), connection);
    if (!fresh) replaced = std::exchange(it->second, std::move(connection));
  }
}

boost::asio::awaitable<bool> Connections::drop_connection(std::string workstation, std::uint64_t serial) {
  std::optional<LiveConnection> removed;
  {
    auto entries = co_await entries_.lock();
    auto it = entries->find(workstation);
    // A late report about serial 4, after serial 5 replaced it, returns false and leaves 5
    // connected.
    if (it == entries->end() || it->second.serial != serial) co_return false;
    removed = std::move(it->second);
    entries->erase(it);
  }
  // A session that already ended can't be told; that is not a failure.
  co_await removed->connection.disconnect(std::string(kLostDescription));
  co_return true;
}

boost::asio::awaitable<void> Connections::close_all() {
  std::map<std::string, LiveConnection> taken;
  {
    auto entries = co_await entries_.lock();
    // A connection inserted during the disconnects below lands in the emptied map and is not
    // closed by this call.
    taken.swap(*entries);
  }
  for (auto& [workstation, connection] : taken)
    co_await connection.connection.disconnect(std::string(kSignedOutDescription));
}

}  // namespace ssh
