#include "src/telemetry/identity.hpp"

#include <mutex>

#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/wake.hpp"

namespace telemetry::identity {

std::atomic<std::uint64_t> EPOCH{0};

namespace {

// The one identity of the process, behind a plain lock held only to copy or compare-and-store.
std::mutex g_lock;
Identity g_identity;

bool identifier_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_identifier(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < 4 || text.size() > 80 || !text.starts_with(prefix)) return false;
  for (char c : text)
    if (!identifier_char(c)) return false;
  return true;
}

std::optional<std::string> identifier_at(const json::Value& body, std::string_view pointer, std::string_view prefix) {
  // A pointer through a non-object (or a malformed pointer) finds nothing; json_pointer throws on those.
  try {
    const json::Value::json_pointer ptr{std::string(pointer)};
    if (!body.contains(ptr)) return std::nullopt;
    const json::Value& v = body.at(ptr);
    if (!v.is_string()) return std::nullopt;
    const auto& text = v.get_ref<const std::string&>();
    if (!is_identifier(text, prefix)) return std::nullopt;
    return text;
  } catch (const json::Value::exception&) {
    return std::nullopt;
  }
}

void identify(const json::Value& body) {
  Identity next;
  next.user_id = identifier_at(body, "/user/id", "usr_");
  next.organization_id = identifier_at(body, "/organization/id", "org_");
  if (body.is_object()) {
    auto role = body.find("role");
    next.admin = role != body.end() && role->is_string() && role->get_ref<const std::string&>() == "admin";
  }
  {
    std::lock_guard guard(g_lock);
    if (g_identity == next) return;
    g_identity = std::move(next);
    EPOCH.fetch_add(1, std::memory_order_seq_cst);
  }
  follower::WAKE.notify_one();
}

void reset() {
  {
    std::lock_guard guard(g_lock);
    g_identity = Identity{};
  }
  EPOCH.fetch_add(1, std::memory_order_seq_cst);
  // Released the identity lock first: the two locks are never held together.
  pipeline::close();
  follower::WAKE.notify_one();
}

Identity current() {
  std::lock_guard guard(g_lock);
  return g_identity;
}

}  // namespace telemetry::identity
