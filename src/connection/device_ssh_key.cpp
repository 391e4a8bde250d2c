/*
 * Reports this computer's SSH key as the service sees it, by looking for the local key's
 * fingerprint in the service's key list. Both commands end the same way: they work out the
 * fingerprint, fetch the list and set `registered` from it. `show` only reads the stored key,
 * while `register_again` first goes through the dial's own registration and shares the run's flag
 * with it. Key store and name lookups run through spawn_blocking, so they don't hold up the
 * coroutine's loop.
 */
#include "src/connection/device_ssh_key.hpp"

#include <utility>

#include "platform/crypto/openssh_key.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/account_state.hpp"
#include "src/account/api/api.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/connection/dial.hpp"

namespace connection::device_ssh_key {

namespace base = platform::base;
namespace json = platform::json;
namespace rt = platform::rt;

json::Record DeviceSshKey::to_json() const {
  json::Record r = json::Record::object();
  r["name"] = name;
  r["fingerprint"] = json::or_null(fingerprint);
  r["registered"] = registered;
  return r;
}

std::string fingerprint_of(const device_key::DeviceKey& key) {
  return platform::crypto::openssh_fingerprint(platform::crypto::openssh_public_blob(key.key.public_key()));
}

// An odd shape counts as not listed, not as an error: a body that isn't an object, a missing or
// non-array "keys" and entries without a string fingerprint all lead to false unless another entry
// matches.
bool lists(const json::Value& body, const std::string& fingerprint) {
  if (!body.is_object()) return false;
  auto keys = body.find("keys");
  if (keys == body.end() || !keys->is_array()) return false;
  for (const auto& entry : *keys) {
    if (!entry.is_object()) continue;
    auto f = entry.find("fingerprint");
    if (f != entry.end() && f->is_string() && f->get_ref<const std::string&>() == fingerprint) return true;
  }
  return false;
}

boost::asio::awaitable<base::Result<bool, std::string>> is_registered(account::AccountState& account,
                                                                      std::string fingerprint) {
  std::string method = "GET";
  std::string path = "/v1/ssh-keys";
  auto answer = co_await api::call_with(account, std::move(method), std::move(path), std::nullopt);
  // A failed call and a refused status both come back as error text, so a plain false means that
  // an answer was read and the key wasn't found in it.
  if (!answer) co_return base::unexpected(answer.error().text());
  if (answer->status >= 300) co_return base::unexpected(api::api_error(*answer));
  co_return lists(answer->body, fingerprint);
}

namespace {

boost::asio::awaitable<std::string> device_name() {
  co_return co_await rt::spawn_blocking([] { return device_key::device_name(); });
}

}  // namespace

boost::asio::awaitable<base::Result<DeviceSshKey, std::string>> show(account::AccountState& account) {
  auto stored = co_await rt::spawn_blocking([] { return auth::keychain::get(auth::keychain::kDeviceKey); });
  if (!stored) co_return base::unexpected(std::move(stored).error());
  std::string name = co_await device_name();
  // Having no stored key is an answer, not an error: it returns before any request goes out.
  if (!*stored) co_return DeviceSshKey{std::move(name), std::nullopt, false};
  auto key = ssh::parse_key(**stored);
  if (!key) co_return base::unexpected(std::move(key).error());
  DeviceSshKey shown{std::move(name), fingerprint_of(*key), false};
  auto registered = co_await is_registered(account, *shown.fingerprint);
  if (!registered) co_return base::unexpected(std::move(registered).error());
  shown.registered = *registered;
  co_return shown;
}

boost::asio::awaitable<base::Result<DeviceSshKey, std::string>> register_again(account::AccountState& account,
                                                                               rt::Guarded<bool>& registered) {
  {
    // The lock must end with this block, because `registered_key` takes the same one. The cleared
    // flag makes that call send its POST even if the key was registered earlier in the run.
    auto flag = co_await registered.lock();
    *flag = false;
  }
  auto key = co_await dial::registered_key(account, registered);
  if (!key) co_return base::unexpected(std::move(key).error().message);
  std::string name = co_await device_name();  // named first: g++ 12 mishandles co_await inside a braced initialiser
  DeviceSshKey shown{std::move(name), fingerprint_of(*key), false};
  // A successful POST isn't taken as proof: what is reported comes from reading the list
  // afterwards.
  auto listed = co_await is_registered(account, *shown.fingerprint);
  if (!listed) co_return base::unexpected(std::move(listed).error());
  shown.registered = *listed;
  co_return shown;
}

}  // namespace connection::device_ssh_key
