#pragma once
// The thin handlers of the connection's commands: the device key as the service knows it.

#include "src/shell/dispatch.hpp"

namespace lib {

boost::asio::awaitable<Answer> device_ssh_key(Call call);
boost::asio::awaitable<Answer> register_device_ssh_key(Call call);

}  // namespace lib
