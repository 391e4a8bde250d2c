#pragma once
// The session key: a P-256 key pair to which the service binds a desktop session. Created at sign-in or at the
// legacy migration, stored in the secret store ("dpop-session-key") and cached for the whole process; the cache
// is this module's own.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/crypto/p256.hpp"

namespace session_key {

// A key that signs with ES256.
class Es256Signer {
 public:
  virtual ~Es256Signer() = default;
  // r then s, 32 bytes each, big-endian.
  virtual platform::base::Result<std::string, std::string> sign(std::string_view message) const = 0;
  // The public key as a SEC1 point; proofs need the 65-byte uncompressed form.
  virtual std::string public_point() const = 0;
};

// A P-256 private key held in process memory; deterministic nonces (RFC 6979).
class SoftwareSigner final : public Es256Signer {
 public:
  explicit SoftwareSigner(platform::crypto::P256PrivateKey key) : key_(std::move(key)) {}
  platform::base::Result<std::string, std::string> sign(std::string_view message) const override;
  std::string public_point() const override;
  const platform::crypto::P256PrivateKey& key() const { return key_; }

 private:
  platform::crypto::P256PrivateKey key_;
};

class SessionKey {
 public:
  explicit SessionKey(std::unique_ptr<Es256Signer> signer) : signer_(std::move(signer)) {}
  static SessionKey software(platform::crypto::P256PrivateKey key);
  const Es256Signer& signer() const { return *signer_; }

 private:
  std::unique_ptr<Es256Signer> signer_;
};

// Shared by the cache and every user; a replaced key lives on until its last holder lets go.
using SharedSessionKey = std::shared_ptr<const SessionKey>;

// A new key before installation.
struct FreshSessionKey {
  std::string encoded;  // the value to store: standard base64 (padded) of the 32-byte big-endian scalar
  SharedSessionKey key;
};

inline constexpr std::string_view kUnreadable = "The saved session key is unreadable: ";

// The cached key, else the stored one (then cached); null when none is stored. The first use reads the secret
// store on the blocking pool; uses that overlap it wait for that one read without holding a runtime thread. A
// cached key is answered at once.
boost::asio::awaitable<platform::base::Result<SharedSessionKey, std::string>> load();
// The same for a thread that may block (the blocking pool, tests): blocks on the secret store when nothing is
// cached, and shares one read with every overlapping use.
platform::base::Result<SharedSessionKey, std::string> current();
// The cached key; null when none is. Never reads the secret store.
SharedSessionKey cached();
// Empties the cache (the stored key stays): the next use reads the secret store again. A read under way when the
// cache is emptied (or a key installed) doesn't fill it.
void forget_cached();
// A new random key; nothing is stored or cached.
FreshSessionKey fresh();
// Stores the key, then replaces the cached one. On a store failure nothing changes. Blocks on the secret store.
platform::base::Result<SharedSessionKey, std::string> install(FreshSessionKey fresh);

// Where the stored key's text is read from: the secret store's entry, unless a test puts a reader of its own in
// place (null puts the secret store back).
using StoredReader = platform::base::Result<std::optional<std::string>, std::string> (*)();
void use_reader(StoredReader reader);

}  // namespace session_key
