/*
 * Dials or reuses a workstation's connection, then sets the handle's lane and cancel signal before
 * the caller gets it.
 */
#include "src/runner/commands.hpp"

#include <utility>

namespace remote::commands {

boost::asio::awaitable<platform::base::Result<ssh::RemoteCalls, std::string>> background_connection(
    Context at, ids::WorkstationId workstation, const call_cancel::WatchedCall* guard) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return platform::base::unexpected(std::move(calls).error().message);
  calls->lane = ssh::Lane::background;
  // `guard` is read after the wait above, so it must outlive that wait; the handle then shares
  // ownership of the signal.
  calls->cancel = guard ? std::shared_ptr<const ssh::CancelSignal>(guard->signal()) : nullptr;
  co_return std::move(*calls);
}

}  // namespace remote::commands
