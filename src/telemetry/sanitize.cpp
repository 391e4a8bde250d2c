/*
 * Builds new JSON from lists of allowed keys instead of deleting from what came in, so an unknown
 * key is dropped by default. exceptions takes the frames of the first element and passes each
 * through symbols, which picks a rule for the value by the group its key is in. Path values are
 * cut by filename before they are checked. The input is left unchanged.
 */
#include "src/telemetry/sanitize.hpp"

#include <algorithm>
#include <array>

namespace telemetry::sanitize {

namespace {

// Each array's size must match its list: a larger one would be filled up with empty texts, and an
// empty key would then be allowed.
constexpr std::array<std::string_view, 12> kWordKeys = {
    "lang",     "arch",     "type",       "code_id",     "function",     "platform",
    "chunk_id", "debug_id", "image_addr", "symbol_addr", "image_vmaddr", "instruction_addr"};
constexpr std::array<std::string_view, 3> kNumberKeys = {"colno", "lineno", "image_size"};
constexpr std::array<std::string_view, 4> kFlagKeys = {"in_app", "inline", "synthetic", "client_resolved"};
constexpr std::array<std::string_view, 4> kPathKeys = {"filename", "module", "code_file", "debug_file"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Spaces and slashes are not in the set, so free text and paths are refused. An empty text passes.
bool safe_word(std::string_view s) {
  if (s.size() > 240) return false;
  for (char c : s)
    if (!alnum(c) && std::string_view("_:.<>{}$-").find(c) == std::string_view::npos) return false;
  return true;
}

bool safe_path(std::string_view s) {
  if (s.size() > 160) return false;
  for (char c : s)
    if (!alnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

std::string filename(std::string_view text) {
  if (text.starts_with("assets/") && text.find("..") == std::string_view::npos) return std::string(text);
  const auto cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

json::Value symbols(const json::Value& value) {
  json::Value out = json::Value::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const json::Value& v = it.value();
    if (among(kWordKeys, key)) {
      if (v.is_string() && safe_word(v.get_ref<const std::string&>())) out[key] = v;
    } else if (among(kNumberKeys, key)) {
      // A number built from a signed integer is not stored as unsigned even when it is 3, so the
      // second half lets it in when it is not negative.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) out[key] = v;
    } else if (among(kFlagKeys, key)) {
      if (v.is_boolean()) out[key] = v;
    } else if (among(kPathKeys, key)) {
      if (!v.is_string()) continue;
      // Cut first and checked after, so the length limit applies to what is kept: "/home/me/x.js"
      // is judged as "x.js".
      std::string path = filename(v.get_ref<const std::string&>());
      if (safe_path(path)) out[key] = std::move(path);
    }
  }
  return out;
}

json::Value exceptions(const json::Value& list) {
  json::Value out = json::Value::array();
  if (!list.is_array() || list.empty()) return out;
  json::Value frames = json::Value::array();
  {
    static const json::Value::json_pointer kFrames("/stacktrace/frames");
    const json::Value& first = list.front();
    // The path is looked up before at is used, since at throws when a part of it is absent.
    // Without a frames array the exception is still made, with no frames.
    if (first.is_object() && first.contains(kFrames) && first.at(kFrames).is_array()) {
      const json::Value& incoming = first.at(kFrames);
      const std::size_t n = std::min(incoming.size(), kMaxFrames);
      // An element that is not an object becomes an empty object, so it keeps its place and counts
      // towards the limit.
      for (std::size_t i = 0; i < n; ++i) frames.push_back(symbols(incoming[i]));
    }
  }
  json::Value exception = json::Value::object();
  exception["type"] = "QuarnError";
  exception["value"] = "Unexpected Quarn error";
  exception["stacktrace"] = json::Value{{"type", "raw"}, {"frames", std::move(frames)}};
  out.push_back(std::move(exception));
  return out;
}

}  // namespace telemetry::sanitize
