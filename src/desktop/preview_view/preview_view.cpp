/*
 * Shows web pages in child web views of the main window, one per key, with one key at most counted
 * as visible. open() reuses a key's web view or makes one through create(), which checks the
 * registry again afterwards because it can change across a co_await. Each with_registry block
 * touches the registry alone, with framework calls outside it. For picking, set_picking starts a
 * script in the page; its answer arrives as a navigation that allows_navigation cancels and
 * receive_pick turns into an event for the main window.
 */
#include "src/desktop/preview_view/preview_view.hpp"

#include <algorithm>
#include <random>
#include <variant>

#include "platform/base/encoding.hpp"
#include "platform/framework/main_thread.hpp"
#include "platform/rt/channel.hpp"
#include "src/desktop/preview_view/pick.hpp"
#include "src/desktop/preview_view/scripts.hpp"
#include "src/telemetry/telemetry.hpp"

namespace preview_view {

namespace {

constexpr std::string_view kMain = "main";
// Must stay in lower case: has_pick_scheme lowers only the address it compares.
constexpr std::string_view kPickScheme = "quarn-pick";

base::Unexpected<std::string> failure(std::string_view text) { return base::unexpected(std::string(text)); }

// Raises a width or height below 1 to 1, so bounds of 0 by 0 become 1 by 1; the position stays as
// given.
fw::ViewBounds view_bounds(const Bounds& b) {
  return fw::ViewBounds{b.x, b.y, std::max(b.width, 1.0), std::max(b.height, 1.0)};
}

// The key's web view label, when the registry has one and the framework still has that web view.
std::optional<std::string> webview_of(const fw::App& app, PreviewView& state, const std::string& key) {
  // The label alone isn't enough: create registers it before the web view exists, so during that
  // time this answers nothing.
  auto label = state.with_registry([&](registry::Registry& r) { return r.label_of(key); });
  if (!label || !app.has_child_view(*label)) return std::nullopt;
  return label;
}

std::optional<std::string> visible_key(PreviewView& state) {
  return state.with_registry([](registry::Registry& r) { return r.visible_key(); });
}

void announce_loading(const fw::App& app, bool is_loading) {
  json::Value payload = json::Value::object();
  payload["isLoading"] = is_loading;
  if (auto sent = app.emit_to(kMain, kLoadingEvent, payload); !sent)
    telemetry::diagnostic("couldn't tell the app the preview is loading: " + sent.error());
}

Done show_watermark(const fw::App& app, PreviewView& state, const std::string& label) {
  return app.evaluate_in_child_view(label, scripts::show_watermark_call(state.watermark()));
}

Done hide_others(const fw::App& app, PreviewView& state, const std::string& label) {
  auto labels = state.with_registry([](registry::Registry& r) { return r.labels(); });
  for (const std::string& other : labels) {
    if (other == label || !app.has_child_view(other)) continue;
    if (auto hidden = app.hide_child_view(other); !hidden) return hidden;
  }
  return {};
}

// Places the web view before showing it, so it doesn't appear at its old bounds. The registry
// learns of it last: when a step fails, it still names the preview that was visible before.
Done reveal(const fw::App& app, PreviewView& state, const std::string& key, const std::string& label,
            const Bounds& bounds) {
  if (auto hidden = hide_others(app, state, label); !hidden) return hidden;
  if (auto placed = app.set_child_view_bounds(label, view_bounds(bounds)); !placed) return placed;
  if (auto shown = app.show_child_view(label); !shown) return shown;
  state.with_registry([&](registry::Registry& r) { r.show(key); });
  return {};
}

// After a web view was made: the key may have been closed or opened again meanwhile (the new view goes), or another
// preview (or none) made visible (the new view hides).
Done settle_created(const fw::App& app, PreviewView& state, const std::string& key, const std::string& label) {
  // Both answers come from one visit to the registry, so they describe the same moment. A closed
  // key has no label here, which also differs from `label`.
  auto [current, visible] = state.with_registry(
      [&](registry::Registry& r) { return std::make_pair(r.label_of(key) == label, r.is_visible(key)); });
  if (!current) return app.close_child_view(label);
  if (!visible) return app.hide_child_view(label);
  return {};
}

// A secret of one web view for its picker's messages, so that frames of other pages cannot speak for it.
std::string fresh_proof() {
  // Four words of 32 bits are 16 bytes, written as 32 hex digits.
  std::random_device random;
  std::string bytes;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  return base::hex_encode(bytes);
}

// Outside the coroutine: g++ 12 destroys the temporaries of a braced list in a coroutine twice.
fw::ChildViewConfig child_config(const std::shared_ptr<PreviewView>& state, const std::string& key,
                                 const std::string& label, std::string url, const Bounds& bounds) {
  // One value for both ends: the picker script gets it and allows_navigation compares it with what
  // a message carries, so both must have this same `proof`.
  std::string proof = fresh_proof();
  fw::ChildViewConfig config;
  config.label = label;
  config.parent = std::string(kMain);
  config.url = std::move(url);
  config.scripts = {scripts::picker(proof), std::string(scripts::watermark())};
  config.bounds = view_bounds(bounds);
  // The handler outlives this call, so it holds copies of the key and the proof and shares
  // ownership of the state.
  config.allows_navigation = [state, key, proof](const fw::App& a, const std::string& address) {
    return allows_navigation(a, *state, key, proof, address);
  };
  return config;
}

boost::asio::awaitable<Done> create(fw::App app, std::shared_ptr<PreviewView> state, std::string key, std::string url,
                                    std::string host, Bounds bounds) {
  auto find_main = [app] { return app.has_window(kMain); };
  bool has_main = co_await fw::on_main_await(std::move(find_main));
  if (!has_main) co_return failure(kNoWindow);
  // Registered ahead of the web view, so a close during creation can remove the key and
  // settle_created can notice it.
  std::string label = state->with_registry([&](registry::Registry& r) { return r.register_view(key, host); });
  // Named, and the settings shared: g++ 12 destroys a lambda temporary of a co_await twice when it holds them.
  auto config = std::make_shared<const fw::ChildViewConfig>(child_config(state, key, label, std::move(url), bounds));
  auto make = [app, config] { return app.create_child_view(*config); };
  auto made = co_await fw::on_main_await(std::move(make));
  if (!made) {
    state->with_registry([&](registry::Registry& r) { (void)r.remove(key); });
    co_return base::unexpected(std::string(kCouldntShow) + made.error());
  }
  auto settle = [app, state, key, label] { return settle_created(app, *state, key, label); };
  Done settled = co_await fw::on_main_await(std::move(settle));
  co_return settled;
}

// The current page of the key's web view is on `host`.
bool shows_host(const fw::App& app, PreviewView& state, const std::string& key, const std::string& host) {
  // Any doubt counts as no: without a web view, a readable address or a host, the answer is false.
  // Only the host is compared, so another page on the same host still matches.
  auto label = webview_of(app, state, key);
  if (!label) return false;
  auto address = app.child_view_url(*label);
  if (!address) return false;
  auto url = platform::url::parse(*address);
  return url && url->host && *url->host == host;
}

void receive_pick(const fw::App& app, PreviewView& state, const std::string& key, const platform::url::Url& address) {
  // Every message of the visible picking preview ends picking on the core's side, heard or not.
  auto host = state.with_registry([&](registry::Registry& r) -> std::optional<std::string> {
    // The test and the reset happen in one step, so a second message from the same picking finds
    // it off and is dropped here.
    if (!r.is_visible(key) || !r.is_picking(key)) return std::nullopt;
    r.set_picking(key, false);
    return r.host_of(key);
  });
  if (!host || !shows_host(app, state, key, *host)) return;
  auto message = pick::pick_message(address);
  Done sent;
  if (!message) {
    telemetry::record_security_refusal("preview_pick_refused");
    telemetry::diagnostic("preview pick refused: " + message.error());
    // A refused message ends picking for the interface as well, with the same event as a plain
    // end.
    sent = app.emit_to(kMain, kPickEndedEvent, json::Value());
  } else if (auto* element = std::get_if<pick::PickedElement>(&*message)) {
    sent = app.emit_to(kMain, kPickedEvent, json::Value(element->to_json()));
  } else {
    sent = app.emit_to(kMain, kPickEndedEvent, json::Value());
  }
  if (!sent) telemetry::diagnostic("couldn't send the preview pick to the app: " + sent.error());
}

bool has_pick_scheme(std::string_view address) {
  // The scheme has 10 characters, so the colon must be at index 10: "QUARN-PICK:x" matches,
  // "quarn-picks:x" doesn't. No parsing is needed, so an address too broken to parse is still
  // recognised.
  if (address.size() <= kPickScheme.size() || address[kPickScheme.size()] != ':') return false;
  for (std::size_t i = 0; i < kPickScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(address[i])) != kPickScheme[i]) return false;
  return true;
}

}  // namespace

// All four values are needed, by name or as an array in this order. Unknown and repeated keys
// pass, and sizes aren't checked here; view_bounds raises small ones.
json::Read<Bounds> read_json(const json::Node& n, json::As<Bounds>) {
  std::optional<double> x, y, width, height;
  constexpr json::Policy policy{.refuse_unknown = false, .refuse_repeated = false, .allow_positional = true};
  auto ok = json::RecordReader("Bounds", policy)
                .required("x", x)
                .required("y", y)
                .required("width", width)
                .required("height", height)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return Bounds{*x, *y, *width, *height};
}

base::Result<PreviewAddress, std::string> preview_url(std::string_view text) {
  auto url = platform::url::parse(text);
  if (!url) return failure(kInvalidLink);
  if (url->scheme != "https" || !url->host || url->host->empty()) return failure(kOnlyHttps);
  std::string host = *url->host;
  return PreviewAddress{std::move(*url), std::move(host)};
}

boost::asio::awaitable<Done> open(fw::App app, std::shared_ptr<PreviewView> state, std::string key, std::string url,
                                  Bounds bounds) {
  // Checked before anything changes, so a refused link leaves the visible preview as it was.
  auto address = preview_url(url);
  if (!address) co_return base::unexpected(std::move(address).error());
  // Known key: its web view goes to the new address. Otherwise every preview hides and the key becomes the
  // visible one before its web view exists.
  auto reuse = [&]() -> std::optional<Done> {
    if (auto label = webview_of(app, *state, key)) {
      // The new host goes in before the navigation, as receive_pick compares the page with it.
      state->with_registry([&](registry::Registry& r) { r.change_host(key, address->host); });
      if (auto went = app.navigate_child_view(*label, address->url.href()); !went) return went;
      return reveal(app, *state, key, *label, bounds);
    }
    if (auto hidden = hide(app, *state); !hidden) return hidden;
    // Needed before create: settle_created hides the new web view unless its key is still the
    // visible one.
    state->with_registry([&](registry::Registry& r) { r.show(key); });
    return std::nullopt;
  };
  std::optional<Done> known = co_await fw::on_main_await(std::move(reuse));
  if (known) co_return std::move(*known);
  std::string href = address->url.href();
  std::string host = address->host;
  Done created = co_await create(app, state, key, std::move(href), std::move(host), bounds);
  co_return created;
}

base::Result<bool, std::string> place(const fw::App& app, PreviewView& state, const std::string& key, Bounds bounds) {
  auto label = webview_of(app, state, key);
  // False is no failure: the key has no web view, perhaps because it is still being made.
  if (!label) return false;
  if (auto revealed = reveal(app, state, key, *label, bounds); !revealed)
    return base::unexpected(std::move(revealed).error());
  return true;
}

Done hide(const fw::App& app, PreviewView& state) {
  // `picking` is the label of the visible preview if it was picking. Its script is stopped and the
  // interface told before the web view is hidden.
  auto picking = state.with_registry([](registry::Registry& r) { return r.end_picking_of_visible(); });
  if (picking) {
    if (app.has_child_view(*picking))
      if (auto ended = app.evaluate_in_child_view(*picking, "window.__quarnPick?.(false)"); !ended) return ended;
    if (auto sent = app.emit_to(kMain, kPickEndedEvent, json::Value()); !sent) return sent;
  }
  // Covers every label, not just the visible one. The registry is told after the loop, so when
  // hiding fails it still names the visible preview.
  auto labels = state.with_registry([](registry::Registry& r) { return r.labels(); });
  for (const std::string& label : labels) {
    if (!app.has_child_view(label)) continue;
    if (auto hidden = app.hide_child_view(label); !hidden) return hidden;
  }
  state.with_registry([](registry::Registry& r) { r.hide(); });
  return {};
}

Done close(const fw::App& app, PreviewView& state, const std::string& key) {
  // Removed from the registry first, so a web view still being made is closed by settle_created
  // once it exists.
  auto label = state.with_registry([&](registry::Registry& r) { return r.remove(key); });
  if (label && app.has_child_view(*label)) return app.close_child_view(*label);
  return {};
}

boost::asio::awaitable<Done> reload(fw::App app, std::shared_ptr<PreviewView> state) {
  auto find_visible = [app, state]() -> std::optional<std::string> {
    auto key = visible_key(*state);
    if (!key) return std::nullopt;
    return webview_of(app, *state, *key);
  };
  std::optional<std::string> label = co_await fw::on_main_await(std::move(find_visible));
  if (!label) co_return failure(kNoPreview);
  announce_loading(app, true);
  // The hard reload answers over a one-shot channel; a web view gone first drops the sender unanswered.
  auto [reloaded, answer] = platform::rt::channel<bool>();
  auto scheduled = app.with_web_view(*label, [reloaded = std::move(reloaded)](const fw::WebView& view) mutable {
    view.reload_bypass_cache();
    (void)reloaded.send(true);
  });
  Done result;
  if (!scheduled) {
    result = base::unexpected(std::move(scheduled).error());
  } else {
    std::optional<bool> done = co_await answer.receive();
    if (!done) result = failure(kClosedBeforeReload);
  }
  // On success the end of loading is announced by on_page_load when the page finishes; after a
  // failure no such event is to be expected, so it is sent here.
  if (!result) announce_loading(app, false);
  co_return result;
}

Done set_watermark(const fw::App& app, PreviewView& state, std::optional<std::string> text) {
  // Stored first, because show_watermark reads it from the state. Hidden web views get it too; one
  // still being made gets it when its page finishes.
  state.set_watermark(std::move(text));
  auto labels = state.with_registry([](registry::Registry& r) { return r.labels(); });
  for (const std::string& label : labels) {
    if (!app.has_child_view(label)) continue;
    if (auto shown = show_watermark(app, state, label); !shown) return shown;
  }
  return {};
}

Done set_picking(const fw::App& app, PreviewView& state, bool is_picking) {
  auto key = visible_key(state);
  if (!key) return failure(kNoPreview);
  auto label = webview_of(app, state, *key);
  if (!label) return failure(kNoPreview);
  // Set before the script runs, as receive_pick drops messages from a preview that isn't picking.
  // The `?.` makes the call do nothing on a page without the function.
  state.with_registry([&](registry::Registry& r) { r.set_picking(*key, is_picking); });
  return app.evaluate_in_child_view(*label, is_picking ? "window.__quarnPick?.(true)" : "window.__quarnPick?.(false)");
}

void on_page_load(const fw::App& app, PreviewView& state, const std::string& label, fw::PageLoad phase) {
  if (label == kMain) {
    // When the interface's own page starts again, the previews are hidden, and with them any
    // picking ends.
    if (phase != fw::PageLoad::Started) return;
    if (auto hidden = hide(app, state); !hidden)
      telemetry::diagnostic("couldn't hide the preview when the app reloaded: " + hidden.error());
    return;
  }
  if (!label.starts_with(kLabelPrefix)) return;
  auto [visible, picking] = state.with_registry([&](registry::Registry& r) {
    auto key = r.key_of(label);
    return std::make_pair(key && r.is_visible(*key), key && r.is_picking(*key));
  });
  if (visible) announce_loading(app, phase == fw::PageLoad::Started);
  if (phase != fw::PageLoad::Finished) return;
  if (auto shown = show_watermark(app, state, label); !shown)
    telemetry::diagnostic("couldn't show the watermark in the preview: " + shown.error());
  // A new document's picker starts off; a preview still picking on the core's side turns it on again.
  if (picking) (void)app.evaluate_in_child_view(label, "window.__quarnPick?.(true)");
}

// False cancels the navigation. Pick addresses get it in every case, even an accepted one, so the
// page stays where it is and only the message gets through.
bool allows_navigation(const fw::App& app, PreviewView& state, const std::string& key, const std::string& proof,
                       const std::string& address) {
  if (!has_pick_scheme(address)) return true;
  auto url = platform::url::parse(address);
  if (!url) return false;
  // Frames of other pages (and any message without the web view's secret) are cancelled unheard.
  auto sent_proof = platform::url::form_value(url->query.value_or(""), "proof");
  // An absent proof is an empty optional, which never equals a text.
  if (sent_proof != proof) return false;
  receive_pick(app, state, key, *url);
  return false;
}

}  // namespace preview_view
