#pragma once
// The embedded interface files: a table generated at build time (tools/embedgen.cpp) holding each file
// Brotli-compressed, with its content type and the CSP hash sources of its scripts.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::framework {

struct Asset {
  std::string_view path;          // under the site root, with a leading "/"
  std::string_view content_type;  // from the file extension
  const unsigned char* data;      // Brotli stream
  std::size_t size;               // compressed bytes
  std::size_t original_size;
  // Script files: their own 'sha256-...' source; HTML files: the sources of their inline scripts, blank-separated.
  std::string_view csp_hashes;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const Asset> sorted) : assets_(sorted) {}
  // Exact path lookup ("/" and "" mean "/index.html"); nullptr when absent.
  const Asset* find(std::string_view path) const;
  std::span<const Asset> all() const { return assets_; }
  // Every script file's hash source plus the given page's inline ones, for the page's script-src.
  std::string script_hashes(const Asset& page) const;

 private:
  std::span<const Asset> assets_;  // sorted by path
};

// The decompressed bytes of one asset; fails on a corrupt stream or a size that differs from the index.
base::Result<std::string, std::string> decompress(const Asset& asset);

// Content type by file extension (the generator's table), "application/octet-stream" for the rest.
std::string_view content_type_for(std::string_view path);

}  // namespace platform::framework

// Defined by the generated table linked into the program (the application's interface, or a test's pages).
const platform::framework::AssetTable& quarn_embedded_assets();
