#pragma once
// Helpers for tests that run inside tests/fixtures/desktop/keyring-session.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace keyring_fixture {

// Runs keyring-ctl with one of its commands (lock, restart); true when it succeeded.
inline bool ctl(const std::string& command) {
  const char* tool = std::getenv("QUARN_KEYRING_CTL");
  if (tool == nullptr) return false;
  const std::string line = std::string(tool) + " " + command;
  return std::system(line.c_str()) == 0;
}

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

// Keyrings other than "login", driven over D-Bus. gnome-keyring's own interface makes and unlocks them with a
// password given in the call, so nothing prompts.
namespace bus {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kService = "/org/freedesktop/secrets";
constexpr const char* kInternal = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// One call on the session bus; its reply, or nothing with the error reported to the test.
inline GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                      const char* reply_type) {
  GError* err = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (conn == nullptr) {
    ADD_FAILURE() << "no session bus: " << err->message;
    g_clear_error(&err);
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(conn, kName, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  g_object_unref(conn);
  if (reply == nullptr) {
    ADD_FAILURE() << method << " failed: " << err->message;
    g_clear_error(&err);
  }
  return reply;
}

// A password wrapped as a secret of a fresh "plain" session (the session lives as long as this process's bus).
inline GVariant* password_secret(const std::string& password) {
  GVariant* opened = call(kService, "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (opened == nullptr) return nullptr;
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
  g_variant_unref(output);
  g_variant_unref(opened);
  return secret;
}

}  // namespace bus

// Makes an unlocked keyring with this label and password; its object path, or empty.
inline std::string create_collection(const std::string& label, const std::string& password) {
  GVariant* secret = bus::password_secret(password);
  if (secret == nullptr) return {};
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string(label.c_str()));
  GVariant* reply = bus::call(bus::kService, bus::kInternal, "CreateWithMasterPassword",
                              g_variant_new("(a{sv}@(oayays))", &props, secret), "(o)");
  if (reply == nullptr) return {};
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path;
  g_variant_unref(reply);
  return out;
}

inline bool lock(const std::string& collection) {
  const char* paths[] = {collection.c_str()};
  GVariant* reply = bus::call(bus::kService, "org.freedesktop.Secret.Service", "Lock",
                              g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

inline bool unlock(const std::string& collection, const std::string& password) {
  GVariant* secret = bus::password_secret(password);
  if (secret == nullptr) return false;
  GVariant* reply = bus::call(bus::kService, bus::kInternal, "UnlockWithMasterPassword",
                              g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

inline bool is_locked(const std::string& collection) {
  GVariant* reply = bus::call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

inline bool delete_collection(const std::string& collection) {
  GVariant* reply = bus::call(collection.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// A proxy of its own for each helper: libsecret's shared one would outlive a restarted keyring's session.
struct Service {
  SecretService* proxy = nullptr;
  Service() {
    GError* err = nullptr;
    proxy = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (proxy == nullptr) ADD_FAILURE() << "no Secret Service: " << err->message;
    g_clear_error(&err);
  }
  ~Service() {
    if (proxy != nullptr) g_object_unref(proxy);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
};

// Stores (service, account) = value straight into one collection (an object path or an alias).
inline bool store_in(const std::string& collection, const std::string& service, const std::string& account,
                     const std::string& value) {
  Service s;
  if (s.proxy == nullptr) return false;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* err = nullptr;
  const bool ok =
      secret_service_store_sync(s.proxy, nullptr, attrs, collection.c_str(), "fixture", secret, nullptr, &err);
  if (!ok) ADD_FAILURE() << "storing failed: " << err->message;
  g_clear_error(&err);
  secret_value_unref(secret);
  g_hash_table_unref(attrs);
  return ok;
}

// The collections holding a copy of (service, account), one path per copy, locked copies included.
inline std::vector<std::string> holders(const std::string& service, const std::string& account) {
  Service s;
  if (s.proxy == nullptr) return {};
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* err = nullptr;
  GList* items = secret_service_search_sync(s.proxy, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  if (err != nullptr) ADD_FAILURE() << "search failed: " << err->message;
  g_clear_error(&err);
  std::vector<std::string> out;
  for (GList* l = items; l != nullptr; l = l->next) {
    const std::string item = g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
    out.push_back(item.substr(0, item.rfind('/')));
  }
  g_list_free_full(items, g_object_unref);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace keyring_fixture
