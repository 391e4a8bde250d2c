#pragma once
// The device key as the service knows it: its fingerprint, whether the service lists it, and the two commands
// that show it and register it again. The registration before a run's first dial is `dial::registered_key`.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/device_key.hpp"

namespace account {
class AccountState;
}

namespace connection::device_ssh_key {

struct DeviceSshKey {
  std::string name;
  std::optional<std::string> fingerprint;  // none while this computer has no key
  bool registered = false;
  // {"name", "fingerprint", "registered"} in this order.
  platform::json::Record to_json() const;
  bool operator==(const DeviceSshKey&) const = default;
};

// The OpenSSH SHA-256 fingerprint of the key's public part.
std::string fingerprint_of(const device_key::DeviceKey& key);

// Whether the service's key list holds `fingerprint`, or why it couldn't be read.
boost::asio::awaitable<platform::base::Result<bool, std::string>> is_registered(account::AccountState& account,
                                                                                std::string fingerprint);

// Reads `body` of the key list: true when one entry's "fingerprint" is `fingerprint`, byte for byte.
bool lists(const platform::json::Value& body, const std::string& fingerprint);

// The command `device_ssh_key`: never creates a key.
boost::asio::awaitable<platform::base::Result<DeviceSshKey, std::string>> show(account::AccountState& account);
// The command `register_device_ssh_key`: forgets the run's registration, registers (creating the key when there is
// none) and reports.
boost::asio::awaitable<platform::base::Result<DeviceSshKey, std::string>> register_again(
    account::AccountState& account, platform::rt::Guarded<bool>& registered);

}  // namespace connection::device_ssh_key
