#pragma once
// The device key: this computer's one Ed25519 key pair, made on first use and kept in the secret store
// ("ssh-device-key") as an unencrypted OpenSSH private key. Never deleted or replaced by the program.

#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/crypto/openssh_key.hpp"

namespace device_key {

using DeviceKey = platform::crypto::OpensshPrivateKey;

inline constexpr std::string_view kCommentPrefix = "quarn-desktop@";
inline constexpr std::string_view kSignFailed = "Couldn't sign with the device key: ";

// The stored key, or a new one stored first. Concurrent calls in this process make at most one key. A stored
// entry that doesn't parse fails every call and is never replaced. Blocks on the secret store.
platform::base::Result<DeviceKey, std::string> load_or_create();
// The Ed25519 signature of the message's bytes, standard base64 with padding (88 characters).
platform::base::Result<std::string, std::string> sign(const DeviceKey& key, std::string_view message);
// "ssh-ed25519 <base64 blob> <comment>".
platform::base::Result<std::string, std::string> public_key(const DeviceKey& key);
// COMPUTERNAME when set (even empty), else what `hostname` prints, trimmed, else "Computer"; at most 80
// characters. Runs `hostname` and waits for it.
std::string device_name();

}  // namespace device_key

namespace ssh {

inline constexpr std::string_view kKeyUnreadable = "Stored SSH key is unreadable: ";

// Reads an OpenSSH private key in its armoured text form, the form the device key is stored in.
platform::base::Result<device_key::DeviceKey, std::string> parse_key(std::string_view text);

}  // namespace ssh
