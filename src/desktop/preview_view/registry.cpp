/*
 * Keeps one map from interface key to view entry, plus the visible key and a label counter.
 * Lookups use find, so an unknown key yields nothing or is ignored instead of gaining an entry.
 * `visible` is held apart from the map and may name a key without an entry, which is why
 * end_picking_of_visible looks it up too.
 */
#include "src/desktop/preview_view/registry.hpp"

namespace preview_view::registry {

std::string Registry::register_view(const std::string& key, std::string host) {
  // No function here lowers the counter, so closing a view doesn't free its label: a gets
  // preview-1, b preview-2, and a reopened preview-3.
  ++next;
  std::string label = "preview-" + std::to_string(next);
  views[key] = ViewEntry{label, std::move(host), false};
  return label;
}

std::optional<std::string> Registry::remove(const std::string& key) {
  // Done before the lookup, so the visible key is cleared even when it has no entry.
  if (visible == key) visible.reset();
  auto it = views.find(key);
  if (it == views.end()) return std::nullopt;
  // Taken out before erase destroys the entry.
  std::string label = std::move(it->second.label);
  views.erase(it);
  return label;
}

std::optional<std::string> Registry::label_of(const std::string& key) const {
  auto it = views.find(key);
  if (it == views.end()) return std::nullopt;
  return it->second.label;
}

std::optional<std::string> Registry::host_of(const std::string& key) const {
  auto it = views.find(key);
  if (it == views.end()) return std::nullopt;
  return it->second.host;
}

std::optional<std::string> Registry::key_of(const std::string& label) const {
  for (const auto& [key, entry] : views)
    if (entry.label == label) return key;
  return std::nullopt;
}

std::vector<std::string> Registry::labels() const {
  std::vector<std::string> out;
  out.reserve(views.size());
  for (const auto& [key, entry] : views) out.push_back(entry.label);
  return out;
}

void Registry::change_host(const std::string& key, std::string host) {
  auto it = views.find(key);
  if (it != views.end()) it->second.host = std::move(host);
}

bool Registry::is_picking(const std::string& key) const {
  auto it = views.find(key);
  return it != views.end() && it->second.picking;
}

void Registry::set_picking(const std::string& key, bool picking) {
  auto it = views.find(key);
  if (it != views.end()) it->second.picking = picking;
}

std::optional<std::string> Registry::end_picking_of_visible() {
  if (!visible) return std::nullopt;
  auto it = views.find(*visible);
  if (it == views.end() || !it->second.picking) return std::nullopt;
  // Cleared here, so a second call finds nothing to end.
  it->second.picking = false;
  return it->second.label;
}

}  // namespace preview_view::registry
