#include "platform/secret/secret.hpp"

#include <libsecret/secret.h>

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

  // Every copy of the entry, locked ones included; unlocked ones with their secrets loaded.
  base::Result<std::vector<SecretItem*>, Error> search(SecretService* proxy, std::string_view account,
                                                       ItemList& hold) const {
    Attributes attrs(service, account);
    GError* err = nullptr;
    hold.items = secret_service_search_sync(
        proxy, &schema, attrs.table, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &err);
    if (err != nullptr) return base::unexpected(from_gerror(Failure::Other, err, "the search failed"));
    std::vector<SecretItem*> out;
    for (GList* l = hold.items; l != nullptr; l = l->next) out.push_back(SECRET_ITEM(l->data));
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
  auto items = impl_->search(c.proxy, account, hold);
  if (!items) return base::unexpected(std::move(items).error());
  bool locked = false;
  for (SecretItem* item : *items) {
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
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
  return std::optional<std::string>();
}

base::Result<void, Error> Store::set(std::string_view account, std::string_view label, std::string_view value) const {
  Connection c;
  if (auto ok = connect(c); !ok) return base::unexpected(std::move(ok).error());
  GError* err = nullptr;
  // Storing into a locked collection would ask the desktop to prompt for its password; report it instead.
  SecretCollection* collection =
      secret_collection_for_alias_sync(c.proxy, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (err != nullptr) return base::unexpected(from_gerror(Failure::Other, err, "the default keyring is unknown"));
  if (collection != nullptr) {
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return base::unexpected(Error{Failure::Locked, kLockedText});
  }
  Attributes attrs(impl_->service, account);
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label_text(label);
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
  auto items = impl_->search(c.proxy, account, hold);
  if (!items) return base::unexpected(std::move(items).error());
  bool removed = false;
  bool locked = false;
  for (SecretItem* item : *items) {
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    GError* err = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &err)) {
      return base::unexpected(from_gerror(Failure::Other, err, "the entry couldn't be deleted"));
    }
    removed = true;
  }
  if (locked) return base::unexpected(Error{Failure::Locked, kLockedText});
  return removed;
}

}  // namespace platform::secret
