#include "src/telemetry/release.hpp"

#include "app/context.hpp"

namespace telemetry {

Release RELEASE;

bool Release::store(std::string version) {
  // Kept for the life of the process: readers hold no lock and may keep the view.
  auto* text = new std::string(std::move(version));
  const std::string* none = nullptr;
  if (stored_.compare_exchange_strong(none, text)) return true;
  delete text;
  return false;
}

std::string_view Release::get() const noexcept {
  const std::string* text = stored_.load();
  return text ? std::string_view(*text) : app::kVersion;
}

}  // namespace telemetry
