#pragma once
// The previews the interface opened, by its keys: each key's web view label, the host it was opened for and
// whether it is picking, and which key is visible. The caller holds the registry lock around every operation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace preview_view::registry {

struct ViewEntry {
  std::string label;
  std::string host;
  bool picking = false;
};

struct Registry {
  std::optional<std::string> visible;
  std::map<std::string, ViewEntry> views;
  std::uint32_t next = 0;

  // Makes the key's entry under a new label ("preview-N", N the counter after it was raised), replacing one it had.
  std::string register_view(const std::string& key, std::string host);
  void show(const std::string& key) { visible = key; }
  void hide() { visible.reset(); }
  // Drops the key's entry (and the visible key when it is this one); the entry's label, if it had one.
  std::optional<std::string> remove(const std::string& key);
  std::optional<std::string> label_of(const std::string& key) const;
  std::optional<std::string> host_of(const std::string& key) const;
  std::optional<std::string> key_of(const std::string& label) const;
  std::vector<std::string> labels() const;
  const std::optional<std::string>& visible_key() const { return visible; }
  bool is_visible(const std::string& key) const { return visible == key; }
  void change_host(const std::string& key, std::string host);
  bool is_picking(const std::string& key) const;
  void set_picking(const std::string& key, bool picking);
  // Clears the visible entry's picking flag; its label when the flag was set.
  std::optional<std::string> end_picking_of_visible();
};

}  // namespace preview_view::registry
