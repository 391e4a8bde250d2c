#pragma once
// Attaching a registered terminal to its workstation: the live connection, the bridge socket's forward, a session
// channel with a pseudo-terminal running the terminal command, and the pty task whose output reaches the owning
// window as "terminal:" events. The end of the task decides from the exit status whether the terminal finished
// ("terminal-exit:", the entry goes) or was cut off ("reattaching", the entry stays for the next attach).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/framework/event_name.hpp"
#include "platform/json/value.hpp"
#include "src/runner/commands.hpp"
#include "src/terminals/terminals.hpp"

namespace terminals {

// Output as base64; the state word; the exit status, or null when the task had none.
inline constexpr platform::framework::EventFamily kOutputEvent{"terminal:", "z.string()"};
inline constexpr platform::framework::EventFamily kStateEvent{"terminal-state:", "z.enum(['attached', 'reattaching'])"};
inline constexpr platform::framework::EventFamily kExitEvent{"terminal-exit:", "z.number().int().nullable()"};
inline constexpr std::string_view kClipboardOff = "Clipboard sharing is off: ";

// Sends an event to the windows with one label; a failure to deliver is dropped.
using EmitTo = std::function<void(std::string_view label, const platform::framework::EventName& event,
                                  const platform::json::Value&)>;

// What attaching and the ends work on: the dial's context, the registry, the emit to one window, and the owner of
// those states, kept alive while a pty task or an end runs.
struct App {
  remote::commands::Context at;
  Terminals& terminals;
  EmitTo emit_to;
  std::shared_ptr<const void> keep;
};
using AppHandle = std::shared_ptr<const App>;

// The notice line's bytes: grey "[quarn] " and the text, then CR LF.
std::string notice_line(std::string_view text);

// "terminal-state:" + id to `window`.
void emit_state(const App& app, std::string_view window, std::string_view id, TerminalState state);
// A notice line as one "terminal:" + id event to `window`.
void emit_notice(const App& app, std::string_view window, std::string_view id, std::string_view text);

// Attaches terminal `id`: nothing to do when it isn't registered; the failure's text when the dial, the session or
// its requests fail (the entry is left as it is). A bridge that can't be set up costs the prefix and shows a
// notice, never the attach.
boost::asio::awaitable<platform::base::Result<void, std::string>> attach(AppHandle app, std::string id);

// terminal_open's steps after the window rule: registers the terminal under `id` (replacing any entry there) and
// attaches it; on failure the entry is removed and the attach's text returned.
boost::asio::awaitable<platform::base::Result<void, std::string>> open(AppHandle app, std::string id,
                                                                       TerminalSpec spec);

// The end of attach `token`'s pty task with the exit status it saw: only the attach it belongs to is ended.
boost::asio::awaitable<void> ended(AppHandle app, std::string id, Token token, std::optional<std::uint32_t> exit);

// A destroyed panel window: its terminals are closed and removed, without events.
boost::asio::awaitable<void> on_run_event(AppHandle app, std::string window);

}  // namespace terminals
