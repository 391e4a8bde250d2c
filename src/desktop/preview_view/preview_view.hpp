#pragma once
// Preview views: a workstation's web page shown in a native child view of window "main", over the interface's
// placeholder, watermarked, and the element picker inside it. The interface names each preview by a key of its
// own; at most one is visible. All state is one `PreviewView`; its two locks are never held together, nor across
// a web-view call or an event.
//
// Threads: the functions returning `Done` or `bool` directly, `on_page_load` and `allows_navigation` run on the
// main thread; `open` and `reload` are tasks of the shared runtime and reach the main thread for every web-view
// call.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"
#include "src/desktop/preview_view/registry.hpp"

namespace preview_view {

namespace fw = platform::framework;
namespace json = platform::json;
namespace base = platform::base;

inline constexpr fw::Event kLoadingEvent{"preview-loading", "z.object({ isLoading: z.boolean() })"};
inline constexpr fw::Event kPickedEvent{
    "preview-picked", "z.object({ selector: z.string(), text: z.string(), errors: z.array(z.string()) })"};
inline constexpr fw::Event kPickEndedEvent{"preview-pick-ended", "z.null()"};

inline constexpr std::string_view kInvalidLink = "That preview link isn't valid.";
inline constexpr std::string_view kOnlyHttps = "Only https previews can be shown.";
inline constexpr std::string_view kNoWindow = "The QuarnOS window isn't open.";
inline constexpr std::string_view kCouldntShow = "Couldn't show the preview: ";
inline constexpr std::string_view kNoPreview = "No preview is showing.";
inline constexpr std::string_view kClosedBeforeReload = "The preview closed before it reloaded.";
inline constexpr std::string_view kLabelPrefix = "preview-";

// A preview's place in window "main", logical pixels: an object {x, y, width, height} or an array of the four.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend json::Read<Bounds> read_json(const json::Node& n, json::As<Bounds>);
};

// The managed state: the watermark text and the registry, each behind its own lock.
class PreviewView {
 public:
  std::optional<std::string> watermark() const {
    std::lock_guard lock(watermark_mutex_);
    return watermark_;
  }
  void set_watermark(std::optional<std::string> text) {
    std::lock_guard lock(watermark_mutex_);
    watermark_ = std::move(text);
  }
  // Runs `f` with the registry under its lock: a snapshot or a few operations, never a web-view call.
  template <class F>
  auto with_registry(F&& f) {
    std::lock_guard lock(registry_mutex_);
    return f(registry_);
  }

 private:
  mutable std::mutex watermark_mutex_;
  std::optional<std::string> watermark_;
  std::mutex registry_mutex_;
  registry::Registry registry_;
};

using Done = base::Result<void, std::string>;

struct PreviewAddress {
  platform::url::Url url;
  std::string host;
};
// An absolute https address with a host, or its refusal text.
base::Result<PreviewAddress, std::string> preview_url(std::string_view url);

// The commands' work.
boost::asio::awaitable<Done> open(fw::App app, std::shared_ptr<PreviewView> state, std::string key, std::string url,
                                  Bounds bounds);
base::Result<bool, std::string> place(const fw::App& app, PreviewView& state, const std::string& key, Bounds bounds);
Done hide(const fw::App& app, PreviewView& state);
Done close(const fw::App& app, PreviewView& state, const std::string& key);
boost::asio::awaitable<Done> reload(fw::App app, std::shared_ptr<PreviewView> state);
Done set_watermark(const fw::App& app, PreviewView& state, std::optional<std::string> text);
Done set_picking(const fw::App& app, PreviewView& state, bool is_picking);

// The page-load hook for every web view of the application.
void on_page_load(const fw::App& app, PreviewView& state, const std::string& label, fw::PageLoad phase);

// A preview's navigation callback: every "quarn-pick" address is cancelled, and heard only when it carries the
// web view's `proof` (only its top frame's picker knows it).
bool allows_navigation(const fw::App& app, PreviewView& state, const std::string& key, const std::string& proof,
                       const std::string& address);

}  // namespace preview_view
