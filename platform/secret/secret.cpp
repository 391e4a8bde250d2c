#include "platform/secret/secret.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace platform::secret {
namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kLockedText = "the keyring is locked";

Error from_gerror(Failure kind, GError* err, std::string_view fallback) {
  Error e{kind, err != nullptr && err->message != nullptr ? err->message : std::string(fallback)};
  g_clear_error(&err);
  return e;
}

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, std::string_view account)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup(kServiceAttribute), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup(kAccountAttribute), g_strndup(account.data(), account.size()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Whether the keyring at this object path is locked, asked of the Secret Service the proxy talks to; nothing when
// it doesn't say (the copy's own lock state is all there is to go by then).
std::optional<bool> keyring_locked(SecretService* proxy, const std::string& path) {
  GDBusProxy* bus = G_DBUS_PROXY(proxy);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(bus), g_dbus_proxy_get_name(bus),
                                                path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  g_clear_error(&err);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> locked;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

// One copy of an entry. It counts as locked when its keyring is, whatever the item itself says.
struct Copy {
  SecretItem* item;
  std::string keyring;  // the object path of the collection holding it
  bool locked;
};

// The default keyring, where a new entry goes; nothing when the Secret Service has none.
struct DefaultKeyring {
  std::string path;
  bool locked;
};

base::Result<std::optional<DefaultKeyring>, Error> default_keyring(SecretService* proxy) {
  GError* err = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(proxy, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (err != nullptr) return base::unexpected(from_gerror(Failure::Other, err, "the default keyring is unknown"));
  if (collection == nullptr) return std::optional<DefaultKeyring>();
  DefaultKeyring out{g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)),
                     secret_collection_get_locked(collection) != FALSE};
  g_object_unref(collection);
  return std::optional<DefaultKeyring>(std::move(out));
}

// A locked default keyring may hold entries it doesn't show (some Secret Services list no items of a locked
// collection), so an entry with no copy in sight is absent only when the default keyring is unlocked.
base::Result<bool, Error> default_may_hide(SecretService* proxy, const std::vector<Copy>& copies) {
  auto keyring = default_keyring(proxy);
  if (!keyring) return base::unexpected(std::move(keyring).error());
  if (!*keyring || !(*keyring)->locked) return false;
  for (const Copy& copy : copies) {
    if (copy.keyring == (*keyring)->path) return false;  // it shows its items: nothing more is in it
  }
  return true;
}

}  // namespace

struct Store::Impl {
  std::string service;
  std::string schema_name;
  SecretSchema schema{};

  explicit Impl(std::string s) : service(std::move(s)), schema_name(service + ".Entry") {
    schema.name = schema_name.c_str();
    // Entries are found by their two attributes alone, whatever schema name another client wrote.
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Every copy of the entry, locked ones included; unlocked ones with their secrets loaded when asked.
  base::Result<std::vector<Copy>, Error> search(SecretService* proxy, std::string_view account, ItemList& hold,
                                                bool load_secrets) const {
    Attributes attrs(service, account);
    GError* err = nullptr;
    const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    hold.items =
        secret_service_search_sync(proxy, &schema, attrs.table, static_cast<SecretSearchFlags>(flags), nullptr, &err);
    if (err != nullptr) return base::unexpected(from_gerror(Failure::Other, err, "the search failed"));
    std::vector<Copy> out;
    std::vector<std::pair<std::string, std::optional<bool>>> keyrings;  // each keyring asked about, and its state
    for (GList* l = hold.items; l != nullptr; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      // An item's path is its collection's path and one more element.
      const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      const std::string keyring = path.substr(0, path.rfind('/'));
      auto known = std::find_if(keyrings.begin(), keyrings.end(), [&](const auto& k) { return k.first == keyring; });
      if (known == keyrings.end()) known = keyrings.emplace(keyrings.end(), keyring, keyring_locked(proxy, keyring));
      out.push_back(Copy{item, keyring, known->second.value_or(false) || secret_item_get_locked(item)});
    }
    return out;
  }
};

namespace {

struct Connection {
  SecretService* proxy = nullptr;
  ~Connection() {
    if (proxy != nullptr) g_object_unref(proxy);
  }
};

// A proxy of its own rather than libsecret's process-wide one, whose session would die with a restarted daemon.
base::Result<void, Error> connect(Connection& c) {
  GError* err = nullptr;
  c.proxy = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (c.proxy == nullptr) return base::unexpected(from_gerror(Failure::Unavailable, err, "no Secret Service answered"));
  g_clear_error(&err);
  return {};
}

}  // namespace

Store::Store(std::string service) : impl_(std::make_shared<const Impl>(std::move(service))) {}

const std::string& Store::service() const { return impl_->service; }

base::Result<std::optional<std::string>, Error> Store::get(std::string_view account) const {
  Connection c;
  if (auto ok = connect(c); !ok) return base::unexpected(std::move(ok).error());
  ItemList hold;
  auto copies = impl_->search(c.proxy, account, hold, true);
  if (!copies) return base::unexpected(std::move(copies).error());
  bool locked = false;
  for (const Copy& copy : *copies) {
    if (copy.locked) {
      locked = true;
      continue;
    }
    SecretItem* item = copy.item;
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      GError* err = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &err)) {
        return base::unexpected(from_gerror(Failure::Other, err, "the entry's value couldn't be loaded"));
      }
      value = secret_item_get_secret(item);
      if (value == nullptr) return base::unexpected(Error{Failure::Other, "the entry has no value"});
    }
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    std::string text(bytes, len);
    secret_value_unref(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return base::unexpected(Error{Failure::Other, "the stored value isn't UTF-8 text"});
    }
    return std::optional<std::string>(std::move(text));
  }
  if (locked) return base::unexpected(Error{Failure::Locked, kLockedText});
  auto hidden = default_may_hide(c.proxy, *copies);
  if (!hidden) return base::unexpected(std::move(hidden).error());
  if (*hidden) return base::unexpected(Error{Failure::Locked, kLockedText});
  return std::optional<std::string>();
}

base::Result<void, Error> Store::set(std::string_view account, std::string_view label, std::string_view value) const {
  Connection c;
  if (auto ok = connect(c); !ok) return base::unexpected(std::move(ok).error());
  ItemList hold;
  auto copies = impl_->search(c.proxy, account, hold, false);
  if (!copies) return base::unexpected(std::move(copies).error());
  // An entry is replaced where it lives, whichever keyring that is: a second copy in the default keyring would
  // leave readers to pick between two values. Writing a locked copy would prompt; report it instead.
  for (const Copy& copy : *copies) {
    if (copy.locked) return base::unexpected(Error{Failure::Locked, kLockedText});
  }
  const std::string label_text(label);
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* err = nullptr;
  for (const Copy& copy : *copies) {
    gchar* old_label = secret_item_get_label(copy.item);
    const bool relabel = old_label == nullptr || label_text != old_label;
    g_free(old_label);
    if (!secret_item_set_secret_sync(copy.item, secret, nullptr, &err) ||
        (relabel && !secret_item_set_label_sync(copy.item, label_text.c_str(), nullptr, &err))) {
      secret_value_unref(secret);
      return base::unexpected(from_gerror(Failure::Other, err, "the entry couldn't be stored"));
    }
  }
  if (!copies->empty()) {
    secret_value_unref(secret);
    return {};
  }
  // Storing into a locked collection would ask the desktop to prompt for its password; report it instead.
  auto keyring = default_keyring(c.proxy);
  if (!keyring || (*keyring && (*keyring)->locked)) {
    secret_value_unref(secret);
    if (!keyring) return base::unexpected(std::move(keyring).error());
    return base::unexpected(Error{Failure::Locked, kLockedText});
  }
  Attributes attrs(impl_->service, account);
  const gboolean ok = secret_service_store_sync(c.proxy, &impl_->schema, attrs.table, SECRET_COLLECTION_DEFAULT,
                                                label_text.c_str(), secret, nullptr, &err);
  secret_value_unref(secret);
  if (!ok) return base::unexpected(from_gerror(Failure::Other, err, "the entry couldn't be stored"));
  return {};
}

base::Result<bool, Error> Store::remove(std::string_view account) const {
  Connection c;
  if (auto ok = connect(c); !ok) return base::unexpected(std::move(ok).error());
  ItemList hold;
  auto copies = impl_->search(c.proxy, account, hold, false);
  if (!copies) return base::unexpected(std::move(copies).error());
  bool removed = false;
  bool locked = false;
  for (const Copy& copy : *copies) {
    if (copy.locked) {
      locked = true;
      continue;
    }
    GError* err = nullptr;
    if (!secret_item_delete_sync(copy.item, nullptr, &err)) {
      return base::unexpected(from_gerror(Failure::Other, err, "the entry couldn't be deleted"));
    }
    removed = true;
  }
  if (locked) return base::unexpected(Error{Failure::Locked, kLockedText});
  auto hidden = default_may_hide(c.proxy, *copies);
  if (!hidden) return base::unexpected(std::move(hidden).error());
  if (*hidden) return base::unexpected(Error{Failure::Locked, kLockedText});
  return removed;
}

}  // namespace platform::secret
