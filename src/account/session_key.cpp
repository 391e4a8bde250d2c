#include "src/account/session_key.hpp"

#include "platform/base/encoding.hpp"
#include "src/account/auth/keychain.hpp"

namespace session_key {

namespace base = platform::base;
namespace crypto = platform::crypto;

base::Result<std::string, std::string> SoftwareSigner::sign(std::string_view message) const {
  return crypto::es256_sign(key_, message);
}

std::string SoftwareSigner::public_point() const { return key_.public_point(); }

SessionKey SessionKey::software(crypto::P256PrivateKey key) {
  return SessionKey(std::make_unique<SoftwareSigner>(std::move(key)));
}

base::Result<SharedSessionKey, std::string> current() {
  std::lock_guard lock(CURRENT.mu);
  if (CURRENT.key) return CURRENT.key;
  auto stored = auth::keychain::get(auth::keychain::kSessionKey);
  if (!stored) return base::unexpected(std::move(stored).error());
  if (!*stored) return SharedSessionKey();
  auto scalar = base::base64_decode(**stored);
  if (!scalar) return base::unexpected(std::string(kUnreadable) + "it isn't padded standard base64");
  auto key = crypto::P256PrivateKey::from_scalar(*scalar);
  if (!key) return base::unexpected(std::string(kUnreadable) + key.error());
  CURRENT.key = std::make_shared<const SessionKey>(SessionKey::software(std::move(*key)));
  return CURRENT.key;
}

FreshSessionKey fresh() {
  auto key = crypto::P256PrivateKey::generate();
  std::string encoded = base::base64_encode(key.scalar());
  return FreshSessionKey{std::move(encoded), std::make_shared<const SessionKey>(SessionKey::software(std::move(key)))};
}

void forget_cached() {
  std::lock_guard lock(CURRENT.mu);
  CURRENT.key.reset();
}

base::Result<SharedSessionKey, std::string> install(FreshSessionKey fresh) {
  auto stored = auth::keychain::set(auth::keychain::kSessionKey, fresh.encoded);
  if (!stored) return base::unexpected(std::move(stored).error());
  {
    std::lock_guard lock(CURRENT.mu);
    CURRENT.key = fresh.key;
  }
  return fresh.key;
}

}  // namespace session_key
