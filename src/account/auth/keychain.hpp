#pragma once
// The secret store: text entries in the desktop's Secret Service under the application's service name.
// Every call blocks until the Secret Service answers: from a task, run it through rt::spawn_blocking.
// A locked keyring counts as the store being unavailable, never as a missing entry.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/secret/secret.hpp"

namespace auth::keychain {

// The application's reverse-domain identifier; every entry lives under it.
inline constexpr std::string_view kServiceName = "dev.quarnos.desktop";

// The entry names.
inline constexpr std::string_view kSessionKey = "dpop-session-key";
inline constexpr std::string_view kDesktopSession = "desktop-session";
inline constexpr std::string_view kDeviceKey = "ssh-device-key";
inline constexpr std::string_view kWorkosRefreshToken = "workos-refresh-token";
inline constexpr std::string_view kPersonalAccessToken = "personal-access-token";

// The failure prefixes, each followed by the secret-store client's description.
inline constexpr std::string_view kUnavailable = "Keychain unavailable: ";
inline constexpr std::string_view kReadFailed = "Couldn't read the Keychain: ";
inline constexpr std::string_view kSaveFailed = "Couldn't save to the Keychain: ";

struct Entry {
  platform::secret::Store store;
  std::string name;
};

// A handle to (service name, name); fails only for an empty name. The Secret Service is reached by the calls below.
platform::base::Result<Entry, std::string> entry(std::string_view name);
// The entry's text; nothing when no such entry exists (which is not a failure). A locked keyring fails with
// "Keychain unavailable: ...", any other failure (no Secret Service, a value that isn't text) with
// "Couldn't read the Keychain: ...".
platform::base::Result<std::optional<std::string>, std::string> get(std::string_view name);
// Creates the entry or replaces its value. Locked: "Keychain unavailable: ..."; else "Couldn't save to the
// Keychain: ...".
platform::base::Result<void, std::string> set(std::string_view name, std::string_view value);
// Deletes the entry; every failure, a missing entry included, is
// dropped.
void remove(std::string_view name);

}  // namespace auth::keychain
