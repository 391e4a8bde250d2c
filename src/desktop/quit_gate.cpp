/*
 * Decides what a run event leads to and remembers when a request was last held. `decide` works
 * from its arguments alone, and the gate's fields are atomics, so nothing here takes a lock. A
 * hold has to be recorded with note_held, or the next plain request would be held as well.
 */
#include "src/desktop/quit_gate.hpp"

#include "src/desktop/window.hpp"
#include "src/settings/window_role.hpp"

namespace quit_gate {

namespace {
std::int64_t ticks(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

bool QuitGate::held_recently(std::chrono::steady_clock::time_point now) const {
  std::int64_t held = held_at_ns.load();
  if (held == 0) return false;
  // Strictly less: 9 s after a hold still counts, exactly 10 s does not.
  return ticks(now) - held < std::chrono::nanoseconds(kSecondRequestPasses).count();
}

void QuitGate::note_held(std::chrono::steady_clock::time_point now) {
  std::int64_t t = ticks(now);
  // Zero stands for no hold, so a clock reading of 0 is stored as 1 ns.
  held_at_ns.store(t == 0 ? 1 : t);
}

Action decide(const fw::RunEvent& event, bool update_ready, bool main_exists, bool held_recently) {
  using window_role::WindowRole;
  switch (event.kind) {
    case fw::RunEventKind::Exit:
      return Action::exit;
    case fw::RunEventKind::ExitRequested:
      // The code is tested for presence, not value, so an exit with code 0 proceeds.
      return update_ready && main_exists && !event.code && !held_recently ? Action::hold : Action::proceed;
    case fw::RunEventKind::CloseRequested:
      return update_ready && WindowRole::from_label(event.label) == WindowRole::Main && !held_recently
                 ? Action::hold
                 : Action::proceed;
    case fw::RunEventKind::WindowDestroyed:
      return WindowRole::from_label(event.label) == WindowRole::Popout ? Action::clean_up_terminals : Action::proceed;
  }
  return Action::proceed;
}

void ask_to_install(const fw::App& app) {
  window::show_main(app);
  (void)app.emit(kQuitRequestedEvent, platform::json::Value());
}

}  // namespace quit_gate
