/*
 * Takes an update from a published manifest to a replaced executable in three separate steps.
 * `check` fetches the manifest, parses it with `read_manifest` and hands it on only when
 * `is_newer` accepts its version; `download` fetches the package the manifest names and returns
 * its bytes once the signature verifies; `install` swaps those bytes in on disk. No state is kept
 * between the steps, so the caller carries the manifest and the bytes along. `install` verifies
 * nothing itself and must be given only what `download` returned.
 */
#include "platform/framework/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/crypto/minisign.hpp"
#include "platform/json/json.hpp"

namespace platform::framework::update {

namespace {

// Empty parts are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// The result therefore has at least one element, which `read_manifest` relies on when it takes the
// first.
std::vector<std::string> parts_of(std::string_view v) {
  std::vector<std::string> out;
  std::string part;
  for (char c : v) {
    if (c == '.') {
      out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  out.push_back(part);
  return out;
}

std::optional<std::uint64_t> number(const std::string& s) {
  // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so the loop
  // below can't overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Reads `errno`, so it has to run before any cleanup call that could change it.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

base::Result<Manifest, std::string> read_manifest(std::string_view body) {
  auto parsed = json::parse_value(body);
  if (!parsed || !parsed->is_object()) return base::unexpected(std::string("The update manifest isn't a JSON object."));
  const json::Value& v = *parsed;
  Manifest m;
  // Each row pairs a JSON key with the member it fills and whether it must be there. A missing
  // signature passes here and is refused later by `download`, so a check can still report the
  // version.
  for (auto [key, field, required] : {std::tuple{"version", &m.version, true}, std::tuple{"notes", &m.notes, false},
                                      std::tuple{"date", &m.date, false}, std::tuple{"url", &m.url, true},
                                      std::tuple{"signature", &m.signature, false}}) {
    auto it = v.find(key);
    // An explicit null counts as absent, so an optional field keeps its empty text.
    if (it == v.end() || it->is_null()) {
      if (required) return base::unexpected("The update manifest has no `" + std::string(key) + "`.");
      continue;
    }
    if (!it->is_string()) return base::unexpected("The update manifest's `" + std::string(key) + "` isn't text.");
    *field = it->get<std::string>();
  }
  // Only the first number is checked: "1.2.0-beta" is cut to "1.2.0", whose first part "1" parses,
  // while "v1.2.0" is refused.
  if (m.version.empty() || !number(parts_of(m.version.substr(0, m.version.find('-')))[0]))
    return base::unexpected(std::string("The update manifest's version isn't a version."));
  return m;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto split = [](std::string_view v) {
    // The suffix keeps its dash: "1.2.0-beta" splits into "1.2.0" and "-beta". An empty suffix
    // thus means a plain release.
    auto dash = v.find('-');
    return std::pair{std::string(v.substr(0, dash)), dash == std::string_view::npos ? "" : std::string(v.substr(dash))};
  };
  auto [a, a_pre] = split(candidate);
  auto [b, b_pre] = split(current);
  auto pa = parts_of(a);
  auto pb = parts_of(b);
  // The shorter version is padded with zeros, so "1.2" and "1.2.0" tie, and "1.10" beats "1.9"
  // because parts compare as numbers.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    auto x = number(i < pa.size() ? pa[i] : "0").value_or(0);
    auto y = number(i < pb.size() ? pb[i] : "0").value_or(0);
    if (x != y) return x > y;
  }
  if (a_pre.empty() != b_pre.empty()) return a_pre.empty();  // a release after its pre-releases
  // Both are releases or both are pre-releases here. Suffixes compare as text, so "-rc" comes
  // after "-beta"; equal ones give false, and the same version is never offered again.
  return a_pre > b_pre;
}

bool acceptable_url(std::string_view text) {
  if (text.substr(0, 8) == "https://") return true;
  if (text.substr(0, 7) != "http://") return false;
  std::string_view rest = text.substr(7);
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

boost::asio::awaitable<base::Result<std::optional<Manifest>, std::string>> check(
    const http::Client& client, std::string endpoint, std::map<std::string, std::string> headers,
    std::string current_version) {
  using R = base::Result<std::optional<Manifest>, std::string>;
  if (endpoint.empty()) co_return R(base::unexpected(std::string("No update address is configured.")));
  http::Request request;
  request.url = endpoint;
  request.headers.emplace_back("accept", "application/json");
  for (auto& [k, v] : headers) request.headers.emplace_back(k, v);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return R(base::unexpected(answer.error().message));
  // No content: nothing newer.
  if (answer->status == 204) co_return R(std::optional<Manifest>{});
  if (answer->status != 200)
    co_return R(base::unexpected("The update server answered " + http::status_text(answer->status) + "."));
  auto manifest = read_manifest(answer->body);
  if (!manifest) co_return R(base::unexpected(manifest.error()));
  // An empty optional is a success, so callers can tell "nothing newer" from a failed check.
  if (!is_newer(manifest->version, current_version)) co_return R(std::optional<Manifest>{});
  co_return R(std::optional<Manifest>(std::move(*manifest)));
}

boost::asio::awaitable<base::Result<std::string, std::string>> download(const http::Client& client, Manifest manifest,
                                                                        std::string public_key, Progress progress) {
  using R = base::Result<std::string, std::string>;
  // The key, the signature and the address are all checked before the request, so a package that
  // would be refused anyway isn't downloaded.
  if (public_key.empty())
    co_return R(base::unexpected(std::string("This copy of QuarnOS has no update key, so it installs no update.")));
  if (manifest.signature.empty()) co_return R(base::unexpected(std::string("The update isn't signed.")));
  if (!acceptable_url(manifest.url))
    co_return R(base::unexpected(std::string("The update's address isn't a secure one.")));
  http::Request request;
  request.url = manifest.url;
  request.body_limit = kPackageLimit;
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return R(base::unexpected(answer.error().message));
  if (answer->status != 200)
    co_return R(base::unexpected("The update server answered " + http::status_text(answer->status) + "."));
  std::optional<std::uint64_t> length;
  // A missing or unreadable length leaves `length` empty, and `started` is told the size is
  // unknown.
  if (auto header = answer->header("content-length")) length = number(*header);
  if (progress.started) progress.started(length);
  // The client hands the body over whole; its progress is reported as it arrived in one piece.
  if (progress.chunk) progress.chunk(answer->body.size());
  // The signature covers the whole body, so both progress callbacks have already run when a bad
  // package is refused.
  auto verified = crypto::minisign_verify(public_key, manifest.signature, answer->body);
  if (!verified) co_return R(base::unexpected(verified.error()));
  co_return R(std::move(answer->body));
}

base::Result<void, std::string> install(std::string_view bytes, const std::filesystem::path& target) {
  // In the same directory as `target`, since a rename is atomic only within one file system:
  // "/opt/app" is written first as "/opt/.app.new".
  const std::filesystem::path fresh = target.parent_path() / ("." + target.filename().string() + ".new");
  const std::filesystem::path old = kept_copy(target);
  struct stat st {};
  mode_t mode = 0755;
  // The new file takes over the permissions of the one it replaces; 0755 serves when `target`
  // can't be read.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return base::unexpected(os_error("Couldn't write " + fresh.string()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from `written`; one interrupted
    // by a signal is simply tried again.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = os_error("Couldn't write " + fresh.string());
      ::close(fd);
      ::unlink(fresh.c_str());
      return base::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // `fchmod` sets the exact mode, which `open` would have cut down by the umask. `fsync` comes
  // before the rename so that a crash can't leave `target` naming a file whose data never reached
  // the disk.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    std::string error = os_error("Couldn't finish " + fresh.string());
    ::close(fd);
    ::unlink(fresh.c_str());
    return base::unexpected(error);
  }
  ::close(fd);
  // The old executable stays as a second name of the same file, so `target` never goes missing.
  ::unlink(old.c_str());
  // Needs an existing `target`, so this replaces an executable and can't install a first one.
  if (::link(target.c_str(), old.c_str()) != 0) {
    std::string error = os_error("Couldn't keep the old copy as " + old.string());
    ::unlink(fresh.c_str());
    return base::unexpected(error);
  }
  // The name switches in one step, and a process already running the old file keeps it.
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    std::string error = os_error("Couldn't put the update in place of " + target.string());
    ::unlink(fresh.c_str());
    return base::unexpected(error);
  }
  return {};
}

}  // namespace platform::framework::update
