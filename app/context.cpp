#include "app/context.hpp"

#include <utility>
#include <vector>

namespace app {

namespace fw = platform::framework;

namespace {

using Directives = std::vector<std::pair<std::string_view, std::string>>;

// One source list per directive. connect-src is the framework's command channel only: every service call goes
// through the core, so the page needs no network of its own. media-src admits blob: URLs only, which the page
// makes of a checkout video's bytes.
Directives production_directives(std::string_view img_origins) {
  std::string img = "'self' data:";
  if (!img_origins.empty()) img += " " + std::string(img_origins);
  return {{"default-src", "'self'"}, {"script-src", "'self'"},     {"style-src", "'self' 'unsafe-inline'"},
          {"img-src", img},          {"font-src", "'self' data:"}, {"media-src", "'self' blob:"},
          {"connect-src", "ipc: http://ipc.localhost"},
          {"frame-src", "'none'"},   {"object-src", "'none'"},     {"base-uri", "'none'"},
          {"form-action", "'none'"}};
}

std::string joined(const Directives& ds) {
  std::string out;
  for (const auto& [name, sources] : ds) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

std::string origin_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto end = url.find('/', scheme + 3);
  return std::string(end == std::string_view::npos ? url : url.substr(0, end));
}

}  // namespace

std::string_view identifier() { return QUARN_APP_IDENTIFIER; }

std::string production_policy(std::string_view img_origins) { return joined(production_directives(img_origins)); }

std::string development_policy(std::string_view img_origins) {
  Directives ds = production_directives(img_origins);
  for (auto& [name, sources] : ds) {
    if (name == "connect-src") sources = "ipc: http://ipc.localhost 'self' ws://localhost:1420";
    if (name == "script-src") sources = "'self' 'unsafe-inline'";
  }
  return joined(ds);
}

fw::Capability capability() {
  fw::Capability c;
  c.windows = {"main", "popout-*"};
  // The framework commands the interface uses (windows and panels, events between windows, the app's version,
  // updates); the other framework areas stay closed.
  c.commands = {"app.version",
                "event.emit",
                "event.emit_to",
                "event.listen",
                "event.unlisten",
                "window.create",
                "window.destroy",
                "window.get_all_windows",
                "window.set_badge_count",
                "window.set_effects",
                "window.set_focus",
                "window.set_theme",
                "window.show",
                "webview.create_webview_window",
                "updater.check",
                "updater.download",
                "updater.install"};
  return c;
}

fw::Context context(std::string_view tools_url, std::string_view api_url, const fw::AssetTable* assets) {
  fw::Context c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(identifier());
  c.description = std::string(kDescription);
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(kProductName);
  main.width = 1440;
  main.height = 900;
  main.min_width = 1100;
  main.min_height = 680;
  main.visible = false;  // the interface shows it once its first screen is drawn; the core after 3 s regardless
  main.transparent = true;
  c.windows.push_back(main);
  c.csp = production_policy(origin_of(tools_url) + " " + origin_of(api_url));
  c.capability = capability();
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  c.updater.endpoint = origin_of(tools_url) + "/download/latest.json";
  c.updater.pubkey = QUARN_UPDATER_PUBKEY;
  c.assets = assets;
  return c;
}

}  // namespace app
