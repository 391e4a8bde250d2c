#pragma once
// The framework's plugins: updater, deep links, opener and desktop notifications (single instance is part of
// `App`). Each is registered with the running application by constructing it; none includes GTK headers here.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"

namespace platform::framework {

// Opens a URL or mailto link in the desktop's default handler for its scheme (GIO; never a shell).
struct Opener {
  static base::Result<void, std::string> open(std::string_view uri);
};

// The deep-link plugin: registers the schemes of the context as handled by this program (a .desktop file in the
// user's applications folder, made the default handler of x-scheme-handler/<scheme>), announces links as the
// application event "deep-link://new-url" with a JSON array of link texts, and keeps the links of the launch.
class DeepLinks {
 public:
  static constexpr Event kNewUrlEvent{"deep-link://new-url", "z.array(z.string())"};
  explicit DeepLinks(App app);
  // Writes the .desktop file and claims the schemes; a failure leaves links to arrive through launches only.
  base::Result<void, std::string> register_schemes(const std::filesystem::path& executable) const;
  // The links of the registered schemes among this process's launch arguments.
  base::Result<std::vector<std::string>, std::string> start_links() const;
  // A second launch's arguments: the one after the program path, when it is a link of a registered scheme,
  // is announced as a new link.
  void handle_cli_args(const std::vector<std::string>& args) const;
  bool is_link(std::string_view text) const;
  // The .desktop entry that registers the schemes.
  std::string desktop_entry(const std::filesystem::path& executable) const;

 private:
  App app_;
};

// The updater plugin (updater.hpp does the work): "updater.check" {headers} answers the newer version or null;
// "updater.download" fetches that version's package, reports on "updater:progress" and succeeds once its signature
// verified; "updater.install" {restartAfterInstall} writes the verified bytes over the running executable, keeping
// the old one. Relaunching is the application's restart, which starts the file at the launch path (the new one).
class Updater {
 public:
  static constexpr Event kProgressEvent{
      "updater:progress",
      "z.discriminatedUnion('event', [z.object({ event: z.literal('Started'), contentLength: z.number().nullable() }),"
      " z.object({ event: z.literal('Progress'), chunkLength: z.number() }), z.object({ event: z.literal('Finished') "
      "})])"};
  Updater(App app, UpdaterConfig config);
  const UpdaterConfig& config() const { return config_; }
  struct State;

 private:
  UpdaterConfig config_;
  std::shared_ptr<State> state_;
};

struct Notification {
  std::string title;
  std::string body;
  bool sound = false;
  std::map<std::string, std::string> extras;  // handed back on a click
};

// Desktop notifications through the notification server of the session bus (libnotify). Each notification stays
// referenced until the server closes it, so that its click is delivered.
class Notifications {
 public:
  using ClickHandler = std::function<void(const App&, const std::map<std::string, std::string>& extras)>;
  explicit Notifications(App app);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;
  // Main thread. Fails with the server's error, e.g. when the session has no notification server.
  base::Result<void, std::string> show(const Notification& n) const;
  void on_click(ClickHandler handler) const;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::framework
