/*
 * Finds embedded files by path in a sorted table, unpacks their Brotli data on request and gathers
 * the script hash sources for a page's policy. Lookups hand out pointers into the table without
 * copying, while decompress builds a new string on each call. script_hashes chooses files by exact
 * content type, so the table's types must be spelled as content_type_for spells them.
 */
#include "platform/framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace platform::framework {

const Asset* AssetTable::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  // The binary search relies on the table being sorted by path bytes. It yields the first path not
  // below the key, so "/assets" may land on "/assets/main.js" and the equality test below has to
  // reject it.
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const Asset& a, std::string_view key) { return a.path < key; });
  return (it != assets_.end() && it->path == path) ? &*it : nullptr;
}

std::string AssetTable::script_hashes(const Asset& page) const {
  std::string out;
  auto add = [&out](std::string_view s) {
    if (s.empty()) return;
    if (!out.empty()) out += ' ';
    out += s;
  };
  for (const Asset& a : assets_)
    if (a.content_type == "text/javascript") add(a.csp_hashes);
  if (page.content_type == "text/html") add(page.csp_hashes);
  return out;
}

base::Result<std::string, std::string> decompress(const Asset& asset) {
  std::string out(asset.original_size, '\0');
  // Passed in as the capacity of the buffer and set by the decoder to the bytes written: a longer
  // stream fails in the decoder, a shorter one in the comparison.
  std::size_t n = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &n, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      n != asset.original_size)
    return base::unexpected("the embedded file " + std::string(asset.path) + " is damaged");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".map", "application/json"},
      {".ttf", "font/ttf"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: in "/dir.d/file" the dot is at 4 and the
  // slash at 6.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = path.substr(dot);
  for (auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

}  // namespace platform::framework
