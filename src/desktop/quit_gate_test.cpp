// The run-event decision: which exits and closes an update holds back, which windows take their terminals with
// them, and that a second plain request soon after a held one passes.
#include "src/desktop/quit_gate.hpp"

#include <gtest/gtest.h>

namespace {

using quit_gate::Action;
namespace fw = platform::framework;
using K = fw::RunEventKind;

TEST(RunEventDecision, Table) {
  struct Case {
    K kind;
    const char* label;
    std::optional<int> code;
    bool ready;
    bool main_exists;
    bool held_recently;
    Action want;
  };
  const Case cases[] = {
      // Exit requests: held only with the gate set, "main" present, no code, and none held just before.
      {K::ExitRequested, "", std::nullopt, false, true, false, Action::proceed},
      {K::ExitRequested, "", std::nullopt, true, true, false, Action::hold},
      {K::ExitRequested, "", std::nullopt, true, false, false, Action::proceed},
      {K::ExitRequested, "", 0, true, true, false, Action::proceed},
      {K::ExitRequested, "", fw::kRestartCode, true, true, false, Action::proceed},
      {K::ExitRequested, "", std::nullopt, true, true, true, Action::proceed},
      // Closes: only "main", only with the gate set.
      {K::CloseRequested, "main", std::nullopt, false, true, false, Action::proceed},
      {K::CloseRequested, "main", std::nullopt, true, true, false, Action::hold},
      {K::CloseRequested, "main", std::nullopt, true, true, true, Action::proceed},
      {K::CloseRequested, "popout-1", std::nullopt, true, true, false, Action::proceed},
      {K::CloseRequested, "Main", std::nullopt, true, true, false, Action::proceed},
      // Destroyed windows: a panel window's terminals go with it.
      {K::WindowDestroyed, "popout-3", std::nullopt, true, true, false, Action::clean_up_terminals},
      {K::WindowDestroyed, "main", std::nullopt, true, true, false, Action::proceed},
      {K::WindowDestroyed, "settings", std::nullopt, false, true, false, Action::proceed},
      {K::WindowDestroyed, "popout", std::nullopt, false, true, false, Action::proceed},
      // The loop's end, whatever the gate.
      {K::Exit, "", 0, true, true, false, Action::exit},
      {K::Exit, "", std::nullopt, false, false, false, Action::exit},
  };
  for (const Case& c : cases) {
    fw::RunEvent e{c.kind, c.label, c.code};
    EXPECT_EQ(quit_gate::decide(e, c.ready, c.main_exists, c.held_recently), c.want)
        << static_cast<int>(c.kind) << " " << c.label << " ready=" << c.ready << " main=" << c.main_exists
        << " recent=" << c.held_recently;
  }
}

TEST(RunEventDecision, ASecondRequestPassesOnlyWithinTenSecondsOfAHeldOne) {
  quit_gate::QuitGate gate;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.held_recently(t0));
  gate.note_held(t0);
  EXPECT_TRUE(gate.held_recently(t0 + std::chrono::seconds(9)));
  EXPECT_FALSE(gate.held_recently(t0 + std::chrono::seconds(10)));
}

}  // namespace
