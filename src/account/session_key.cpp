#include "src/account/session_key.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/base/encoding.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/auth/keychain.hpp"

namespace session_key {

namespace base = platform::base;
namespace crypto = platform::crypto;
namespace rt = platform::rt;

namespace {

// The installed key. `mu` guards these fields only and is never held across a secret-store call, so taking it
// costs no more than copying a pointer, on any thread.
struct Cache {
  std::mutex mu;
  SharedSessionKey key;
  // Raised by every forget and install: a read that began before one of them doesn't fill the cache.
  std::uint64_t epoch = 0;
};
Cache cache;

// One secret-store read at a time, so overlapping first uses share it. Taken only on threads that may block (the
// blocking pool, plain threads), never on a runtime thread. Lock order: `reading`, then `cache.mu`.
std::mutex reading;

// The runtime's first uses queue here, so that they wait for the one read (on the blocking pool) without holding
// a runtime thread, nor a blocking-pool thread each. Never destroyed: a task may still wait at exit.
rt::Mutex& first_use() {
  static auto* mutex = new rt::Mutex();
  return *mutex;
}

std::atomic<StoredReader> reader{nullptr};

base::Result<std::optional<std::string>, std::string> read_stored() {
  if (StoredReader r = reader.load()) return r();
  return auth::keychain::get(auth::keychain::kSessionKey);
}

// Replaces the cached key; an unfinished read won't overwrite it.
void replace(SharedSessionKey key) {
  std::lock_guard lock(cache.mu);
  cache.key = std::move(key);
  ++cache.epoch;
}

}  // namespace

base::Result<std::string, std::string> SoftwareSigner::sign(std::string_view message) const {
  return crypto::es256_sign(key_, message);
}

std::string SoftwareSigner::public_point() const { return key_.public_point(); }

SessionKey SessionKey::software(crypto::P256PrivateKey key) {
  return SessionKey(std::make_unique<SoftwareSigner>(std::move(key)));
}

SharedSessionKey cached() {
  std::lock_guard lock(cache.mu);
  return cache.key;
}

void use_reader(StoredReader r) { reader.store(r); }

base::Result<SharedSessionKey, std::string> current() {
  if (auto key = cached()) return key;
  std::lock_guard turn(reading);
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(cache.mu);
    if (cache.key) return cache.key;  // read by the use this one waited for
    epoch = cache.epoch;
  }
  auto stored = read_stored();
  if (!stored) return base::unexpected(std::move(stored).error());
  if (!*stored) return SharedSessionKey();
  auto scalar = base::base64_decode(**stored);
  if (!scalar) return base::unexpected(std::string(kUnreadable) + "it isn't padded standard base64");
  auto key = crypto::P256PrivateKey::from_scalar(*scalar);
  if (!key) return base::unexpected(std::string(kUnreadable) + key.error());
  auto loaded = std::make_shared<const SessionKey>(SessionKey::software(std::move(*key)));
  std::lock_guard lock(cache.mu);
  if (cache.epoch == epoch) {
    cache.key = loaded;
  } else if (cache.key) {
    return cache.key;  // installed while this read was under way: the newer key
  }
  return loaded;
}

boost::asio::awaitable<base::Result<SharedSessionKey, std::string>> load() {
  if (auto key = cached()) co_return key;
  rt::MutexGuard turn = co_await first_use().lock();
  if (auto key = cached()) co_return key;
  auto read = [] { return current(); };
  co_return co_await rt::spawn_blocking(std::move(read));
}

FreshSessionKey fresh() {
  auto key = crypto::P256PrivateKey::generate();
  std::string encoded = base::base64_encode(key.scalar());
  return FreshSessionKey{std::move(encoded), std::make_shared<const SessionKey>(SessionKey::software(std::move(key)))};
}

void forget_cached() { replace(nullptr); }

base::Result<SharedSessionKey, std::string> install(FreshSessionKey fresh) {
  auto stored = auth::keychain::set(auth::keychain::kSessionKey, fresh.encoded);
  if (!stored) return base::unexpected(std::move(stored).error());
  replace(fresh.key);
  return fresh.key;
}

}  // namespace session_key
