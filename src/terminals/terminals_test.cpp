// The terminal registry: lost terminals per workstation, the owner check, sizes, input and paste stamps, a closed
// panel window, and which end acts on which attach.
#include "src/terminals/terminals.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "platform/rt/channel.hpp"
#include "platform/rt/test_support.hpp"
#include "src/terminals/test_support.hpp"

namespace {

using namespace terminals;
using platform::rt::test::run;
using terminals::test::got_close;
using terminals::test::Receiver;

// An 80 x 24 terminal with `reopen` off. The parsed name is dereferenced unchecked, so "t" has to
// stay a valid tmux name.
TerminalSpec spec(std::string window, std::string workstation = "ws-1") {
  return TerminalSpec{
      std::move(window), std::move(workstation), *remote::ids::TmuxName::parse("t"), {}, {}, {}, 80, 24, false};
}

// Both ends of one input channel: the sender goes to the registry, the receiver stays with the
// test to see what the pty task would get.
struct Task {
  AttachedTerminal attached;
  Receiver input;
};
// Takes the token from the registry under test, so tokens rise in the order of the `task` calls,
// which is what `ended` compares.
Task task(Terminals& t, std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge = nullptr) {
  auto [tx, rx] = platform::rt::channel<ssh::TermInput>();
  return {AttachedTerminal{std::move(tx), std::move(bridge), t.next_token()}, std::move(rx)};
}

// Registers `id` and stores a task for it; its input's receiving end.
Receiver attached(Terminals& t, const std::string& id, TerminalSpec s) {
  run(t.register_terminal(id, std::move(s)));
  auto k = task(t);
  EXPECT_EQ(run(t.store_attached(id, std::move(k.attached))).kind, Stored::Kind::attached);
  // The caller has to keep the receiver for as long as the terminal should count as having a live
  // task on the other end.
  return std::move(k.input);
}

// True when the channel closed without leaving a message. A buffered Close makes it false, which
// tells a dropped sender from a closed terminal.
bool ended(Receiver& r) {
  if (!r.take_buffered().empty()) return false;
  return !run(r.receive()).has_value();
}

TEST(Terminals, LostOnNamesOnlyUnattachedTerminalsOfThatWorkstation) {
  Terminals t;
  run(t.register_terminal("a", spec("main", "ws-1")));
  // Differs from "ws-1" only in case, so it must stay out of that list.
  run(t.register_terminal("b", spec("main", "WS-1")));
  run(t.register_terminal("c", spec("popout-1", "ws-2")));
  // On the workstation asked for but with a task, so "a" alone is left for ws-1.
  auto kept = attached(t, "d", spec("main", "ws-1"));
  EXPECT_EQ(run(t.lost_on("ws-1")), std::vector<std::string>{"a"});
  EXPECT_EQ(run(t.lost_on("ws-2")), std::vector<std::string>{"c"});
  EXPECT_TRUE(run(t.lost_on("ws-3")).empty());
}

TEST(Terminals, OwnerCheckAndResize) {
  Terminals t;
  auto input = attached(t, "a", spec("popout-1"));
  struct Case {
    std::string id, window;
    // The trailing space in "popout-1 " must fail, since labels are compared exactly. The
    // unregistered id passes both the check and the resize.
    bool passes;
  } cases[] = {{"a", "popout-1", true}, {"a", "main", false}, {"a", "popout-1 ", false}, {"unknown", "main", true}};
  for (const auto& c : cases) {
    auto checked = run(t.check_owner(c.id, c.window));
    EXPECT_EQ(checked.has_value(), c.passes) << c.id << " " << c.window;
    if (!checked) {
      EXPECT_EQ(checked.error(), kOtherWindow);
    }
    // 0 and 1 are both raised to 2. Two of the four cases pass, but only the owner's finds a task,
    // hence the single Resize message below.
    auto resized = run(t.resize(c.id, c.window, 0, 1));
    EXPECT_EQ(resized.has_value(), c.passes) << c.id << " " << c.window;
  }
  // The owner's resize is stored at least 2 x 2 and reaches the task; the refused one changed nothing.
  const auto entry = run(t.snapshot()).at("a");
  EXPECT_EQ(entry.spec.cols, 2u);
  EXPECT_EQ(entry.spec.rows, 2u);
  auto items = input.take_buffered();
  ASSERT_EQ(items.size(), 1u);
  const auto* resize = std::get_if<ssh::TermInput::Resize>(&items[0].message);
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->columns, 2u);
  EXPECT_EQ(resize->rows, 2u);
}

TEST(Terminals, InputReachesAnAttachedTaskAndStampsPastes) {
  Terminals t;
  auto bridge = std::make_shared<bridge::workstation_bridge::WorkstationBridge>();
  run(t.register_terminal("a", spec("main")));
  auto k = task(t, bridge);
  ASSERT_EQ(run(t.store_attached("a", std::move(k.attached))).kind, Stored::Kind::attached);
  run(t.send("a", ssh::TermInput{ssh::TermInput::Data{"ls\r"}}, false));
  EXPECT_FALSE(bridge->last_paste());
  // Taken from the same steady clock just before the send, so the stamp can't be earlier unless it
  // was set by something else.
  const auto before = std::chrono::steady_clock::now();
  run(t.send("a", ssh::TermInput{ssh::TermInput::Data{"\x16"}}, true));
  ASSERT_TRUE(bridge->last_paste());
  EXPECT_GE(*bridge->last_paste(), before);
  EXPECT_EQ(k.input.take_buffered().size(), 2u);

  // A lost terminal drops its input.
  run(t.register_terminal("lost", spec("main")));
  run(t.send("lost", ssh::TermInput{ssh::TermInput::Data{"x"}}, false));
  // An id that was not registered is dropped just as quietly.
  run(t.send("never", ssh::TermInput{ssh::TermInput::Data{"x"}}, false));
}

// The negative cases sit one step from a match: a doubled or prefixed Ctrl+V, a trailing byte
// after the key sequence, and a paste marker without its final "~".
TEST(Terminals, PasteKeystrokes) {
  struct Case {
    std::string data;
    bool paste;
  } cases[] = {
      {"\x16", true},          {"\x1b[118;5u", true}, {"text\x1b[200~pasted\x1b[201~", true},
      {"\x1b[200~", true},     {"\x16\x16", false},   {"a\x16", false},
      {"\x1b[118;5ux", false}, {"\x1b[200", false},   {"v", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_paste_keystroke(c.data), c.paste) << c.data;
}

TEST(Terminals, ClosingAPanelWindowClosesOnlyItsTerminals) {
  Terminals t;
  auto mine = attached(t, "p1", spec("popout-1"));
  // An entry without a task in the same window: it must be removed too, though there is no sender
  // for a Close.
  run(t.register_terminal("p1-lost", spec("popout-1")));
  auto other_panel = attached(t, "p2", spec("popout-2"));
  auto main = attached(t, "m", spec("main"));
  run(t.close_window("popout-1"));
  const auto left = run(t.snapshot());
  // Four entries were registered; the two owned by popout-1 are gone and p2 and m remain.
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.contains("p2") && left.contains("m"));
  EXPECT_TRUE(got_close(mine));
  EXPECT_TRUE(other_panel.take_buffered().empty());
  EXPECT_TRUE(main.take_buffered().empty());
  run(t.clear());
  EXPECT_TRUE(run(t.snapshot()).empty());
  EXPECT_TRUE(got_close(other_panel));
  EXPECT_TRUE(got_close(main));
}

TEST(Terminals, ReplacingAnEntryEndsItsTask) {
  Terminals t;
  auto old_input = attached(t, "a", spec("main"));
  run(t.register_terminal("a", spec("popout-1")));
  // `ended` wants an empty buffer, so this also shows that the replaced task was sent no Close.
  EXPECT_TRUE(ended(old_input));
  EXPECT_EQ(run(t.spec("a"))->window, "popout-1");
}

TEST(Terminals, AnEndActsOnlyOnItsOwnAttach) {
  // The current attach's end: with a status the entry goes, without one it stays lost.
  {
    Terminals t;
    run(t.register_terminal("a", spec("main")));
    auto k = task(t);
    // Read before the task is moved into the registry, because the end has to quote the same token
    // later.
    const Token token = k.attached.token;
    ASSERT_EQ(run(t.store_attached("a", std::move(k.attached))).kind, Stored::Kind::attached);
    EXPECT_EQ(run(t.ended("a", token, std::nullopt)), (Ending{"main", std::nullopt}));
    EXPECT_EQ(run(t.lost_on("ws-1")), std::vector<std::string>{"a"});
    auto again = task(t);
    const Token second = again.attached.token;
    ASSERT_EQ(run(t.store_attached("a", std::move(again.attached))).kind, Stored::Kind::attached);
    // A status removes the entry, so the repeated end two lines on finds nothing registered and
    // reports nothing.
    EXPECT_EQ(run(t.ended("a", second, 75u)), (Ending{"main", 75u}));
    EXPECT_TRUE(run(t.snapshot()).empty());
    EXPECT_EQ(run(t.ended("a", second, 0u)), std::nullopt);
  }
  // A replaced task's late end leaves the re-attached terminal attached.
  {
    Terminals t;
    run(t.register_terminal("a", spec("main")));
    auto first = task(t);
    const Token old_token = first.attached.token;
    ASSERT_EQ(run(t.store_attached("a", std::move(first.attached))).kind, Stored::Kind::attached);
    auto second = task(t);
    ASSERT_EQ(run(t.store_attached("a", std::move(second.attached))).kind, Stored::Kind::attached);
    EXPECT_TRUE(ended(first.input));
    // The tokens are 1 and 2: the end of 1 doesn't match the stored 2 and isn't later than it, so
    // it is neither applied nor kept as an early end.
    EXPECT_EQ(run(t.ended("a", old_token, std::nullopt)), std::nullopt);
    EXPECT_TRUE(run(t.lost_on("ws-1")).empty());
    EXPECT_TRUE(second.input.take_buffered().empty());
  }
  // A task that ends before its attach stores it: the store reports the end instead of "attached".
  for (const std::optional<std::uint32_t> exit : {std::optional<std::uint32_t>(3u), std::optional<std::uint32_t>()}) {
    Terminals t;
    run(t.register_terminal("a", spec("main")));
    auto k = task(t);
    // Nothing is attached, so token 1 is compared with 0 and the end is recorded. The caller hears
    // nothing until the store.
    EXPECT_EQ(run(t.ended("a", k.attached.token, exit)), std::nullopt);
    const auto stored = run(t.store_attached("a", std::move(k.attached)));
    EXPECT_EQ(stored.kind, Stored::Kind::ended);
    ASSERT_TRUE(stored.ending);
    EXPECT_EQ(*stored.ending, (Ending{"main", exit}));
    // With status 3 the store erases the entry; without one it keeps the entry as a lost terminal.
    EXPECT_EQ(run(t.snapshot()).size(), exit ? 0u : 1u);
    if (!exit) {
      EXPECT_EQ(run(t.lost_on("ws-1")), std::vector<std::string>{"a"});
    }
  }
  // A store for an entry closed meanwhile.
  {
    Terminals t;
    auto k = task(t);
    EXPECT_EQ(run(t.store_attached("gone", std::move(k.attached))).kind, Stored::Kind::gone);
  }
}

}  // namespace
