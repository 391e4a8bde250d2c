#pragma once
// The updater's work, apart from the framework's commands (plugins.cpp) so that it runs and is tested without a
// window: reading the release manifest, downloading a package and verifying its minisign signature against the
// configured key, and installing the verified bytes over the running executable.
//
// The manifest (JSON, at the configured endpoint): {"version", "notes", "date", "url", "signature"}; `url` is the
// package (the new executable itself), `signature` the base64 of its .minisig file. Nothing is installed that was
// not verified; an empty key refuses every package.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"

namespace platform::framework::update {

struct Manifest {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

// The largest package accepted.
inline constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

base::Result<Manifest, std::string> read_manifest(std::string_view body);

// Whether `candidate` is a later version than `current` (dotted numbers; a pre-release sorts before its release).
bool is_newer(std::string_view candidate, std::string_view current);

// A package address the updater fetches: https, or http to this machine only.
bool acceptable_url(std::string_view url);

// The manifest when it names a newer version; nothing when the running one is current.
boost::asio::awaitable<base::Result<std::optional<Manifest>, std::string>> check(
    const http::Client& client, std::string endpoint, std::map<std::string, std::string> headers,
    std::string current_version);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};

// The package's bytes once their signature verified against `public_key`.
boost::asio::awaitable<base::Result<std::string, std::string>> download(const http::Client& client, Manifest manifest,
                                                                        std::string public_key, Progress progress);

// Writes the verified bytes beside `target`, keeps the old executable as "<target>.old" and moves the new file
// into place in one rename; on any failure `target` is left as it was.
base::Result<void, std::string> install(std::string_view bytes, const std::filesystem::path& target);

inline std::filesystem::path kept_copy(const std::filesystem::path& target) {
  return target.parent_path() / (target.filename().string() + ".old");
}

}  // namespace platform::framework::update
