#pragma once
// The thin handlers of the connection's commands: the device key as the service knows it, retrying a workstation
// now and probing every connection after a network change. Also the reconnect supervisor's view of the
// application, which the setup hook starts the supervisor with.

#include <memory>
#include <string>

#include "src/connection/reconnect.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// The application's emit to every window and the shared state; the terminals' and followed streams' hooks are
// filled here as those subsystems land.
connection::supervisor::Handle supervisor_app(const fw::App& app, std::shared_ptr<AppState> state);

boost::asio::awaitable<Answer> connection_retry(Call call, std::string workstation);
boost::asio::awaitable<Answer> connection_network_changed(Call call);

boost::asio::awaitable<Answer> device_ssh_key(Call call);
boost::asio::awaitable<Answer> register_device_ssh_key(Call call);

}  // namespace lib
