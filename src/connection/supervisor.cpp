/*
 * Queues a workstation identifier that has no entry in supervising, then signals, so that the
 * woken task finds it in the set.
 */
#include "src/connection/supervisor.hpp"

namespace connection::supervisor {

boost::asio::awaitable<void> Supervisor::request(std::string workstation_id) {
  {
    auto lock = co_await supervising.lock();
    if (lock->contains(workstation_id)) co_return;
  }
  {
    auto lock = co_await requested.lock();
    lock->insert(std::move(workstation_id));
  }
  requests.notify_one();
}

}  // namespace connection::supervisor
