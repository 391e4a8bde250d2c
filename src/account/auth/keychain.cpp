#include "src/account/auth/keychain.hpp"

namespace auth::keychain {

namespace base = platform::base;
namespace secret = platform::secret;

namespace {

std::string text(std::string_view prefix, const secret::Error& e) { return std::string(prefix) + e.message; }

}  // namespace

base::Result<Entry, std::string> entry(std::string_view name) {
  // Making the handle reaches nothing yet; the Secret Service is asked when the entry is read or written.
  if (name.empty()) return base::unexpected(std::string(kUnavailable) + "an entry needs a name");
  return Entry{secret::Store(std::string(kServiceName)), std::string(name)};
}

base::Result<std::optional<std::string>, std::string> get(std::string_view name) {
  auto e = entry(name);
  if (!e) return base::unexpected(std::move(e).error());
  auto value = e->store.get(e->name);
  if (!value) {
    // A locked keyring may well hold the entry: it is unavailable, never absent, or callers would replace it.
    const auto prefix = value.error().kind == secret::Failure::Locked ? kUnavailable : kReadFailed;
    return base::unexpected(text(prefix, value.error()));
  }
  return std::move(*value);
}

base::Result<void, std::string> set(std::string_view name, std::string_view value) {
  auto e = entry(name);
  if (!e) return base::unexpected(std::move(e).error());
  const std::string label = "QuarnOS " + e->name;
  auto stored = e->store.set(e->name, label, value);
  if (!stored) {
    const auto prefix = stored.error().kind == secret::Failure::Locked ? kUnavailable : kSaveFailed;
    return base::unexpected(text(prefix, stored.error()));
  }
  return {};
}

void remove(std::string_view name) {
  auto e = entry(name);
  if (!e) return;
  (void)e->store.remove(e->name);
}

}  // namespace auth::keychain
