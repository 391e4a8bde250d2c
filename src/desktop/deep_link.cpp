#include "src/desktop/deep_link.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/base/diagnostics.hpp"
#include "src/desktop/window.hpp"
#include "src/telemetry/telemetry.hpp"

namespace deep_link::parse {

namespace {

using platform::url::Url;
using remote::sign_in::SubscriptionTool;

// Plain ASCII ranges, so the locale has no say and a byte of a multi-byte character never passes.
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Between 1 and 63 bytes, and only the first one may not be a hyphen: "9-" passes, "-ws" doesn't.
bool valid_slug(std::string_view s) {
  if (s.empty() || s.size() > kMaxSlugBytes || !lower_or_digit(s.front())) return false;
  for (char c : s)
    if (!lower_or_digit(c) && c != '-') return false;
  return true;
}

// "wsp_" and 26 characters of the upper-case Crockford base-32 alphabet (no I, L, O, U).
bool valid_workspace_id(std::string_view s) {
  if (s.size() != kWorkspaceIdBytes || !s.starts_with("wsp_")) return false;
  for (char c : s.substr(4)) {
    bool digit = c >= '0' && c <= '9';
    bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
    if (!digit && !letter) return false;
  }
  return true;
}

// The pieces of the path after its leading "/", split at "/", not decoded; none for an empty path or one that
// doesn't begin with "/".
std::vector<std::string_view> segments_of(const Url& url) {
  // The pieces are views into url.path, so the Url must outlive them. Empty pieces are kept, which
  // lets the callers refuse stray slashes by count: "/my-ws/" gives "my-ws" and "", and "/" gives
  // one empty piece.
  std::vector<std::string_view> out;
  std::string_view path = url.path;
  if (url.opaque_path || path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::optional<DeepLink> workspace_link(const Url& url, std::span<const std::string_view> segments) {
  if (segments.size() != 1 || !valid_slug(segments[0])) return std::nullopt;
  std::optional<SubscriptionTool> sign_in;
  // A bare "?" is a query that is present but empty. It matches neither text and is refused, while
  // a link with no query at all is accepted without a tool.
  if (url.query) {
    // Compared as written: no decoding, no other order, nothing more.
    if (*url.query == "sign_in=claude-code")
      sign_in = SubscriptionTool::claude_code;
    else if (*url.query == "sign_in=codex")
      sign_in = SubscriptionTool::codex;
    else
      return std::nullopt;
  }
  return WorkspaceLink{std::string(segments[0]), sign_in};
}

std::optional<DeepLink> open_link(const Url& url, std::span<const std::string_view> segments) {
  if (segments.size() != 2 || segments[1] != "open" || !valid_workspace_id(segments[0])) return std::nullopt;
  auto pairs = platform::url::form_pairs(url.query.value_or(""));
  // Exactly one pair may remain, so a second "url" or an additional key refuses the link instead
  // of one of them being picked.
  if (pairs.size() != 1 || pairs[0].first != "url") return std::nullopt;
  // The check runs on the decoded address, the same text that is then stored, not on its escaped
  // form in the query.
  if (!openable_in_app(pairs[0].second)) return std::nullopt;
  return OpenLink{std::string(segments[0]), std::move(pairs[0].second)};
}

std::optional<DeepLink> link(std::string_view text) {
  auto url = platform::url::parse(text);
  if (!url || url->scheme != "quarn") return std::nullopt;
  // Port and fragment are refused when present at all, so a trailing "#" with nothing after it is
  // enough. The host must be there before it is dereferenced below; "quarn:workstation/a" has
  // none.
  if (!url->username.empty() || !url->password.empty() || url->port || url->fragment || !url->host) return std::nullopt;
  // The scheme isn't special, so the host is kept as written and compared byte for byte.
  auto segments = segments_of(*url);
  if (*url->host == "workstation") return workspace_link(*url, segments);
  if (*url->host == "workspace") return open_link(*url, segments);
  return std::nullopt;
}

std::optional<Url> openable_in_app(std::string_view text) {
  // Measured on the text before parsing, which can shorten it.
  if (text.size() > kMaxAppLinkBytes) return std::nullopt;
  auto url = platform::url::parse(text);
  if (!url || url->scheme != "https" || !url->host || !url->username.empty() || !url->password.empty())
    return std::nullopt;
  // A written default port (443) is dropped by parsing; any other stays and is refused.
  if (url->port) return std::nullopt;
  const std::string& host = *url->host;
  // An address is no domain name: "[v6]" or the dotted IPv4 form that every numeric host is written in.
  if (host.empty() || host.front() == '[') return std::nullopt;
  unsigned char v4[4];
  // Success means the host is an IPv4 address, so it is refused; the bytes in v4 aren't used
  // further.
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return std::nullopt;
  // A single label such as "localhost" is refused.
  if (host.find('.') == std::string::npos) return std::nullopt;
  return std::move(*url);
}

platform::json::Value to_json(const DeepLink& link) {
  platform::json::Record out;
  if (const auto* open = std::get_if<OpenLink>(&link)) {
    out["kind"] = "open";
    out["workspace_id"] = open->workspace_id;
    out["url"] = open->url;
  } else {
    const auto& workspace = std::get<WorkspaceLink>(link);
    out["kind"] = "workspace";
    out["slug"] = workspace.slug;
    // Without a tool the key is still written, with null, so the interface finds the same keys in
    // every workspace link.
    out["sign_in"] = workspace.sign_in ? platform::json::Value(remote::sign_in::to_json(*workspace.sign_in))
                                       : platform::json::Value();
  }
  return platform::json::Value(out);
}

}  // namespace deep_link::parse

namespace deep_link {

namespace fw = platform::framework;

// Each function holds its own copy of the application handle, so the result may outlive the
// reference passed in.
Windows Windows::of(const fw::App& app) {
  return Windows{
      .emit = [app](const fw::EventName& event,
                    const platform::json::Value& payload) { return app.emit(event, payload); },
      .page_listens = [app](std::string_view event) { return app.page_listens(event); },
      .show_main = [app] { window::show_main(app); },
  };
}

// A link not yet taken is replaced, not queued.
void Pending::put(parse::DeepLink link) {
  std::lock_guard lock(lock_);
  link_ = std::move(link);
}

std::optional<parse::DeepLink> Pending::take() {
  std::lock_guard lock(lock_);
  // Reading and emptying happen under one lock, so two callers can't both get the same link.
  return std::exchange(link_, std::nullopt);
}

namespace {

std::mutex& slot_lock() {
  static std::mutex lock;
  return lock;
}

// Made at the first call. Hold slot_lock() while using the reference, since set_app may be filling
// the slot on another thread.
std::optional<Windows>& slot() {
  static std::optional<Windows> windows;
  return windows;
}

}  // namespace

bool set_app(Windows windows) {
  std::lock_guard lock(slot_lock());
  if (slot()) return false;
  slot() = std::move(windows);
  return true;
}

bool set_app(const fw::App& app) { return set_app(Windows::of(app)); }

// The order at the end matters: the link is stored before the event goes out, because the
// interface answers the event by taking the link. If the event can't be sent, the link stays
// pending and can still be taken, which is why the result is dropped.
void open(const Windows& windows, Pending& pending, std::span<const std::string> links) {
  std::optional<parse::DeepLink> last;
  for (const std::string& text : links) {
    if (auto link = parse::link(text))
      last = std::move(link);
    else
      telemetry::record_security_refusal(kRefusedCode);
  }
  if (!last) return;
  pending.put(std::move(*last));
  windows.show_main();
  (void)windows.emit(kDeepLinkEvent, platform::json::Value());
}

void register_links(const fw::App& app, const fw::DeepLinks& plugin, Pending& pending) {
  // An application already in the slot stays there, and the set-up goes on regardless.
  set_app(app);
  if (auto r = capabilities::write(app.config_dir()); !r)
    platform::base::diagnostics::warn(
        "couldn't write " + std::string(capabilities::kFileName) + ", so quarn ssh keeps opening links in the browser",
        r.error());
  Windows windows = Windows::of(app);
  // Called on the main thread for each batch; `pending` lives as long as the application.
  app.listen(std::string(fw::DeepLinks::kNewUrlEvent.name), [windows, &pending](const platform::json::Value& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> links;
    for (const auto& v : payload) {
      // One value that isn't a string drops the whole batch, including strings already collected,
      // and no refusal is recorded for it.
      if (!v.is_string()) return;
      links.push_back(v.get<std::string>());
    }
    open(windows, pending, links);
  });
  // The links of the launch are read after the listener is in place, so one arriving in between
  // has a handler. A failure to read them is treated like having none.
  if (auto start = plugin.start_links(); start && !start->empty()) open(windows, pending, *start);
}

bool hand_to_app(std::string_view workstation_id, std::string_view link) {
  Windows windows;
  {
    std::lock_guard lock(slot_lock());
    if (!slot()) return false;
    // The functions are copied out so that the lock is released before they are called; a callback
    // that reaches the slot again would otherwise block on it.
    windows = *slot();
  }
  if (!parse::openable_in_app(link)) return false;
  // Emitted while no page listens, the link would reach nobody and be lost while reported opened.
  if (!windows.page_listens(kWorkstationLinkEvent.name)) return false;
  platform::json::Record payload;
  payload["workstation_id"] = std::string(workstation_id);
  payload["url"] = std::string(link);
  return windows.emit(kWorkstationLinkEvent, platform::json::Value(payload)).has_value();
}

}  // namespace deep_link

namespace deep_link::capabilities {

platform::base::Result<void, std::string> write(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return platform::base::unexpected(ec.message());
  std::ofstream out(dir / std::string(kFileName), std::ios::binary | std::ios::trunc);
  if (!out) return platform::base::unexpected(std::string(std::strerror(errno)));
  out << kContent;
  // Closing flushes the buffer, so a write that fails only then, on a full disk for instance, is
  // caught by the check below.
  out.close();
  if (!out) return platform::base::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace deep_link::capabilities
