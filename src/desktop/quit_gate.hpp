#pragma once
// The quit gate and the run-event decision. While the interface has an update downloaded and ready, a plain exit
// request or a close of the main window is held back and the interface is asked to install and relaunch; a request
// that carries an exit code (`quit_app`, the relaunch) always passes.
//
// Which paths are which on this platform: a request without a code comes from the window manager's close of
// "main" (CloseRequested), from the last window going away, from the menu's Quit item (Ctrl+Q) and from SIGTERM;
// `quit_app` (code 0) and `relaunch_app` (the framework's restart code) carry one.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/framework/framework.hpp"

namespace quit_gate {

namespace fw = platform::framework;

inline constexpr fw::Event kQuitRequestedEvent{"quit:requested", "z.null()"};
// A second plain request within this long of a held one passes: an interface that hangs can't keep the app open.
inline constexpr std::chrono::seconds kSecondRequestPasses{10};

// Whether an update is ready to install, set only by `set_update_ready`; and when a request was last held.
struct QuitGate {
  std::atomic<bool> update_ready{false};
  std::atomic<std::int64_t> held_at_ns{0};  // steady clock; 0 when none was held

  // Whether a request was held within kSecondRequestPasses before `now`.
  bool held_recently(std::chrono::steady_clock::time_point now) const;
  void note_held(std::chrono::steady_clock::time_point now);
};

enum class Action {
  proceed,             // nothing to do: the exit, close or destruction goes on
  hold,                // prevent it and ask the interface to install the update
  clean_up_terminals,  // a panel window went: its terminals go with it
  exit,                // the loop ends: shut telemetry down in order
};

// The decision for one run event, from the event (its kind, label and code), the gate, whether window "main"
// exists and whether a request was held within kSecondRequestPasses.
Action decide(const fw::RunEvent& event, bool update_ready, bool main_exists, bool held_recently);

// Shows, unminimises and focuses "main", then emits "quit:requested" to all windows (a failure is ignored).
void ask_to_install(const fw::App& app);

}  // namespace quit_gate
