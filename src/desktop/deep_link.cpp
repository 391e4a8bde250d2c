#include "src/desktop/deep_link.hpp"

#include <arpa/inet.h>

#include <mutex>
#include <optional>
#include <utility>

namespace deep_link {

namespace {

std::mutex& slot_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<Emit>& slot() {
  static std::optional<Emit> emit;
  return emit;
}

}  // namespace

bool set_app(Emit emit) {
  std::lock_guard lock(slot_lock());
  if (slot()) return false;
  slot() = std::move(emit);
  return true;
}

bool set_app(const platform::framework::App& app) {
  return set_app([app](const platform::framework::EventName& event, const platform::json::Value& payload) {
    return app.emit(event, payload);
  });
}

bool hand_to_app(std::string_view workstation_id, const platform::url::Url& url) {
  Emit emit;
  {
    std::lock_guard lock(slot_lock());
    if (!slot()) return false;
    emit = *slot();
  }
  if (!parse::openable_in_app(url)) return false;
  platform::json::Value payload = platform::json::Value::object();
  payload["workstation_id"] = std::string(workstation_id);
  payload["url"] = url.href();
  return emit(kWorkstationLinkEvent, payload).has_value();
}

}  // namespace deep_link

namespace deep_link::parse {

bool openable_in_app(const platform::url::Url& url) {
  if (url.scheme != "https" || !url.host || !url.username.empty() || !url.password.empty()) return false;
  const std::string& host = *url.host;
  // An address is no domain name: "[v6]" or the dotted IPv4 form that every numeric host is written in.
  if (host.empty() || host.front() == '[') return false;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return false;
  if (host.find('.') == std::string::npos) return false;
  return url.href().size() <= kMaxAppLinkBytes;
}

}  // namespace deep_link::parse
