#pragma once
// quarn:// links and the links the application opens itself. The desktop hands the running instance links of its
// scheme (at launch, at a second launch, through the desktop's URL handler); each is parsed strictly, a refused one
// is recorded as a security refusal, and the last accepted one waits for the interface, which takes it with
// `take_deep_link` after the event "deep-link". A link that a workstation program sends through the bridge and
// that the application takes is handed to its windows as the event "workstation-link"; any other goes to the
// system's URL handler.

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"
#include "src/agent/sign_in.hpp"

namespace deep_link::parse {

inline constexpr std::size_t kMaxAppLinkBytes = 2048;
inline constexpr std::size_t kMaxSlugBytes = 63;
inline constexpr std::size_t kWorkspaceIdBytes = 30;

// quarn://workspace/{workspace_id}/open?url=...: an address to open in a workspace.
struct OpenLink {
  std::string workspace_id;
  std::string url;  // as decoded from the query, not normalised
  friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
// quarn://workstation/{slug}[?sign_in=...]: a workspace to show, with a coding agent to sign in.
struct WorkspaceLink {
  std::string slug;
  std::optional<remote::sign_in::SubscriptionTool> sign_in;
  friend bool operator==(const WorkspaceLink&, const WorkspaceLink&) = default;
};
using DeepLink = std::variant<OpenLink, WorkspaceLink>;

// A link text parsed by the URL rules, then checked against the two forms; nothing when refused.
std::optional<DeepLink> link(std::string_view text);
// The two forms, given the parsed link and its path segments (not decoded).
std::optional<DeepLink> workspace_link(const platform::url::Url& url, std::span<const std::string_view> segments);
std::optional<DeepLink> open_link(const platform::url::Url& url, std::span<const std::string_view> segments);

// The parsed address when the text is one the application opens itself: at most kMaxAppLinkBytes of text, https,
// a domain name with a dot (no IP address), no user name, password or port.
std::optional<platform::url::Url> openable_in_app(std::string_view text);

// `take_deep_link`'s answer: {"kind":"open","workspace_id","url"} or {"kind":"workspace","slug","sign_in"}.
platform::json::Value to_json(const DeepLink& link);

}  // namespace deep_link::parse

namespace deep_link {

inline constexpr platform::framework::Event kWorkstationLinkEvent{
    "workstation-link", "z.object({ workstation_id: z.string().min(1), url: z.string().url() })"};
// A link arrived for the interface; it takes the link with `take_deep_link`.
inline constexpr platform::framework::Event kDeepLinkEvent{"deep-link", "z.null()"};
inline constexpr std::string_view kRefusedCode = "deep_link_refused";

// What the links reach of the application: its events, whether a page listens to one, and its main window.
struct Windows {
  std::function<platform::base::Result<void, std::string>(const platform::framework::EventName& event,
                                                          const platform::json::Value& payload)>
      emit;
  std::function<bool(std::string_view event)> page_listens;
  std::function<void()> show_main;
  static Windows of(const platform::framework::App& app);
};

// The latest accepted link the interface has not taken yet; the lock is held only to swap it.
class Pending {
 public:
  void put(parse::DeepLink link);
  std::optional<parse::DeepLink> take();

 private:
  std::mutex lock_;
  std::optional<parse::DeepLink> link_;
};

// The process-wide application slot, set once (the setup hook stores it; a second store is ignored). Answers
// whether this store was the one kept.
bool set_app(const platform::framework::App& app);
bool set_app(Windows windows);

// Parses every link; each refused one records one security refusal. When any was accepted, the last accepted one
// replaces the pending link, the main window comes forward and "deep-link" goes to all windows once.
void open(const Windows& windows, Pending& pending, std::span<const std::string> links);

// Set-up: the application slot, capabilities.json, the new-link listener, the links of the launch.
void register_links(const platform::framework::App& app, const platform::framework::DeepLinks& plugin,
                    Pending& pending);

// false when the slot isn't set, the link isn't one the application opens, or no page listens to
// "workstation-link" (the bridge then opens it elsewhere); otherwise emits {"workstation_id", "url"} (the link's
// text as it came) and answers whether that worked.
bool hand_to_app(std::string_view workstation_id, std::string_view link);

}  // namespace deep_link

namespace deep_link::capabilities {

// {"capabilities":["open_links"]}: tells the companion command that links may open in the application.
inline constexpr std::string_view kFileName = "capabilities.json";
inline constexpr std::string_view kContent = R"({"capabilities":["open_links"]})";

// Writes kContent as kFileName in `dir`, made with its parents; the failure text when it can't be written.
platform::base::Result<void, std::string> write(const std::filesystem::path& dir);

}  // namespace deep_link::capabilities
