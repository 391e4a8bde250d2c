// The terminal runtime script's texts, byte for byte: the shared preamble, a terminal command with a place and a
// launch, the changes that the reopen flag, a missing place and a missing launch make, and both stop scripts. What
// the scripts do on a workstation is tested by running them on the rig (tests/terminals).
#include "src/terminals/terminal_runtime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace remote;
using terminal_runtime::core_name;
using terminal_runtime::grouped_terminal_command;
using terminal_runtime::safe_name;

// Dereferences without a check, so it takes valid names only.
ids::TmuxName name(const char* text) { return *ids::TmuxName::parse(text); }

// Spelled out instead of taken from the header, so a changed constant there fails the comparisons
// until this copy follows.
const std::string kScrub =
    "env -u QUARN_DISCUSSION -u QUARN_PORT -u QUARN_PORT_RANGE -u QUARN_BRIDGE -u QUARN_TERMINAL "
    "PC_SESSION=quarn-desktop";

// The umask is saved, narrowed to 077 so that the folders, lock and error file are private, and
// then put back. The lock sits on descriptor 9, which pc closes for the supervisor so that a
// process it leaves behind can't keep the lock. The EXIT trap deletes the error file, and the
// signal trap reaches it through exit. get_record returns 0 for a record, 2 for not_found and 1
// for other failures; stop_one takes 2 as nothing left to stop, and kills a live record before
// removing it.
const std::string kPreamble = R"G(quarn_umask=$(umask)
umask 077
install -d -m 700 "$HOME/.quarn" "$HOME/.quarn/terminal-groups" "$HOME/.quarn/terminal-stopped" || exit 1
exec 9>"$HOME/.quarn/terminal-runtime.lock" || exit 1
flock -x -w 10 9 || { printf '%s\n' 'Terminal runtime is busy. Try again.' >&2; exit 1; }
errors=$(mktemp "$HOME/.quarn/terminal-error.XXXXXX") || exit 1
trap 'rm -f "$errors"' EXIT
trap 'exit 1' HUP INT TERM
umask "$quarn_umask"
pc() { timeout 20 env -u QUARN_DISCUSSION -u QUARN_PORT -u QUARN_PORT_RANGE -u QUARN_BRIDGE -u QUARN_TERMINAL PC_SESSION=quarn-desktop /usr/local/bin/pellix-core "$@" 9>&-; }
get_record() {
record=$(pc get "$core" --json 2>"$errors")
record_status=$?
if [ "$record_status" -eq 0 ]; then cat "$errors" >&2; return 0; fi
if { [ -n "$record" ] && printf '%s' "$record" | jq -e '.error.kind == "not_found"' >/dev/null 2>&1; } || { [ -s "$errors" ] && jq -e '.error.kind == "not_found"' "$errors" >/dev/null 2>&1; }; then return 2; fi
printf '%s\n' "$record" >&2
cat "$errors" >&2
return 1
}
stop_one() {
if command -v tmux >/dev/null 2>&1 && tmux has-session -t "=quarn-$safe" 2>/dev/null; then tmux kill-session -t "=quarn-$safe" 9>&- || return 1; fi
if [ -x /usr/local/bin/pellix-core ]; then
if ! command -v jq >/dev/null 2>&1; then printf '%s\n' 'Terminal tools need jq. Wait for workstation tools to finish installing and try again.' >&2; return 1; fi
get_record
case $? in
0) if printf '%s' "$record" | jq -e '.state == "live"' >/dev/null; then pc kill "$core" || return 1; fi
pc rm "$core" || return 1 ;;
2) ;;
*) return 1 ;;
esac
fi
}
)G";

// Workstations hold files and records under these names, so another way of deriving them would
// lose track of terminals that still run. The hash tells t1 from T1. In a.b c/d the dot, the space
// and the slash each become a dash, and 45 letters are cut to 40.
TEST(TerminalRuntime, NamesDerivedFromATerminalName) {
  EXPECT_EQ(core_name("t1"), "quarn-628b49d96dcde97a430dd4f5");
  EXPECT_EQ(core_name("root-a"), "quarn-0a16c2d64ed82e34fef8780a");
  EXPECT_EQ(core_name("t1"), core_name("t1"));
  EXPECT_NE(core_name("t1"), core_name("t2"));
  EXPECT_NE(core_name("t1"), core_name("T1"));
  struct Case {
    std::string in, safe;
  } cases[] = {
      {"web_2", "web_2"},
      {"a-b_C9", "a-b_C9"},
      {"a.b c/d", "a-b-c-d"},
      {std::string(45, 'x'), std::string(40, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.safe) << c.in;
}

TEST(TerminalRuntime, ThePreambleIsTheSharedText) { EXPECT_EQ(terminal_runtime::preamble(), kPreamble); }

// The place of the example worktree and the codex launch of the example line.
terminal_place::TerminalPlace worktree_place() {
  // The values follow the order of the members. The path stays empty because it would win over the
  // worktree and change the folder.
  return {*ids::ProjectPath::parse("web"), *ids::WorktreeId::parse("wt7"), std::nullopt,
          terminal_place::WorktreePorts{4100, 4109}, *ids::DiscussionId::parse("d1")};
}
terminal_launch::TerminalLaunch codex_launch() {
  return {ids::Agent::codex, *ids::AgentSessionRef::parse("s1"), *ids::ModelId::parse("gpt-x"),
          host_vocabulary::Mode::supervised, std::nullopt};
}

// The marks and the expected command repeat these digits as plain text, so another example name
// has to be changed there too.
const std::string kCore = "quarn-7815f2813b458e736c0872c1";   // web_2
const std::string kGroup = "quarn-0a16c2d64ed82e34fef8780a";  // root-a
// Ends with "&& ", so a statement has to follow: `true` at the head of the script, the umask step
// in the worker.
const std::string kPrefix =
    R"(cd "$HOME"/.quarn/worktrees/'web'/'wt7' && export 'QUARN_DISCUSSION=d1' && export 'QUARN_PORT=4100' && export 'QUARN_PORT_RANGE=4100-4109' && )";
// The first file marks this terminal as stopped, the second its whole group as closed; either one
// is enough to end the script.
const std::string kMarks =
    R"(if [ -e "$HOME/.quarn/terminal-stopped/quarn-7815f2813b458e736c0872c1" ] || [ -e "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a/.closed" ]; then
printf '%s\n' 'This terminal was closed. Press any key to start it again.' >&2
exit 75
fi)";
// The prefix once more, now with each of its single quotes written as '\'' because the whole
// worker is one quoted string. The assignment removes that layer, and sh -lc then reads the plain
// commands.
const std::string kWorker =
    R"G(worker='cd "$HOME"/.quarn/worktrees/'\''web'\''/'\''wt7'\'' && export '\''QUARN_DISCUSSION=d1'\'' && export '\''QUARN_PORT=4100'\'' && export '\''QUARN_PORT_RANGE=4100-4109'\'' && umask "$QUARN_TERMINAL_UMASK" && unset QUARN_TERMINAL_UMASK && export QUARN_TERMINAL=1 || exit 1; while :; do
if codex --sandbox read-only --ask-for-approval on-request --model '\''gpt-x'\'' resume '\''s1'\''; then break; else
printf '\''\nAgent exited with status %s. Press Enter to retry or type shell to open a plain shell.\n'\'' "$?" >&2
fi
IFS= read -r terminal_choice && [ -z "$terminal_choice" ] || break
done
exec "${SHELL:-/bin/bash}" -l')G";
// The same loop without the folder, the exports and the umask step: tmux gets the folder through
// -c and the variables through -e.
const std::string kQuotedRun = R"G('while :; do
if codex --sandbox read-only --ask-for-approval on-request --model '\''gpt-x'\'' resume '\''s1'\''; then break; else
printf '\''\nAgent exited with status %s. Press Enter to retry or type shell to open a plain shell.\n'\'' "$?" >&2
fi
IFS= read -r terminal_choice && [ -z "$terminal_choice" ] || break
done
exec "${SHELL:-/bin/bash}" -l')G";
// The calling shell expands "$HOME" in the folder before tmux sees it, while the run text stays
// quoted for the session's own shell.
const std::string kNew =
    R"(new-session -d -s 'quarn-web_2' -c "$HOME"/.quarn/worktrees/'web'/'wt7' -e 'QUARN_DISCUSSION=d1' -e 'QUARN_PORT=4100' -e 'QUARN_PORT_RANGE=4100-4109' -e QUARN_TERMINAL=1 )" +
    kQuotedRun;
// The new session's tmux runs without the place's variables, which reach the session through -e alone.
const std::string kTmux = "env -u QUARN_DISCUSSION -u QUARN_PORT -u QUARN_PORT_RANGE tmux";
const std::string kAttach =
    R"(if [ -f /etc/quarn/tmux.conf ]; then exec tmux -f /etc/quarn/tmux.conf attach-session -t '=quarn-web_2' \; source-file /etc/quarn/tmux.conf; else exec tmux attach-session -t '=quarn-web_2'; fi)";

// The marks are the one part that differs between a normal start and a reopening.
std::string expected_command(const std::string& marks) {
  // With the lock held, the script records the terminal in its group and then takes the first way
  // available: a running tmux session, the supervisor, or a new tmux session. A finished record is
  // removed and made again, a live one is attached to, and another state ends in an error. Before
  // each attach the error file is deleted and descriptor 9 closed, because exec skips the EXIT
  // trap and would pass the lock on to a long-running client.
  return kPrefix + "true || exit 1\n" + kPreamble + "\ncore=" + kCore + "\n" + marks + "\n" +
         R"(install -d -m 700 "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a" || exit 1
printf '%s\n' 'web_2' > "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a/quarn-7815f2813b458e736c0872c1" || exit 1
if command -v tmux >/dev/null 2>&1 && tmux has-session -t '=quarn-web_2' 2>/dev/null; then
rm -f "$errors"; exec 9>&-; )" +
         kAttach + "\nfi\n" +
         R"(if [ -x /usr/local/bin/pellix-core ] && [ -f /usr/local/lib/quarn/terminal-attach.py ] && command -v jq >/dev/null 2>&1 && [ -x /usr/bin/python3 ]; then
)" + kWorker +
         "\n" +
         R"G(create=no
get_record
case $? in
0) if printf '%s' "$record" | jq -e '.state == "finished"' >/dev/null; then
printf '\033[90mThe previous terminal ended, so a new one started.\033[0m\n'
pc rm quarn-7815f2813b458e736c0872c1 || exit 1
create=yes
elif ! printf '%s' "$record" | jq -e '.state == "live"' >/dev/null; then
printf '%s\n' 'Terminal state is unavailable. Try again.' >&2; exit 1
fi ;;
2) create=yes ;;
*) exit 1 ;;
esac
if [ "$create" = yes ]; then
pc run --bg --no-parent --no-notify --name quarn-7815f2813b458e736c0872c1 --label quarn_root=quarn-0a16c2d64ed82e34fef8780a /usr/bin/env "QUARN_TERMINAL_UMASK=$quarn_umask" "XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$HOME/.config}" "QUARN_BRIDGE=${QUARN_BRIDGE:-}" "SHELL=${SHELL:-/bin/bash}" TERM=xterm-256color /bin/sh -lc "$worker" || exit 1
fi
rm -f "$errors"
exec 9>&-
exec )G" +
         kScrub + " /usr/bin/python3 /usr/local/lib/quarn/terminal-attach.py " + kCore + "\nfi\n" +
         "if command -v tmux >/dev/null 2>&1; then\n" + "if [ -f /etc/quarn/tmux.conf ]; then " + kTmux +
         " -f /etc/quarn/tmux.conf " + kNew + " \\; source-file /etc/quarn/tmux.conf 9>&- || exit 1; else " + kTmux +
         " " + kNew + " 9>&- || exit 1; fi\n" + R"(rm -f "$errors"; exec 9>&-; )" + kAttach + "\n" +
         R"(else rm -f "$errors"; exec 9>&-; printf '%s\n' 'Terminal tools are unavailable. Wait for workstation tools to finish installing and try again.' >&2; exit 1; fi)";
}

TEST(TerminalRuntime, TheTerminalCommandWithAPlaceAndALaunch) {
  EXPECT_EQ(grouped_terminal_command(name("web_2"), name("root-a"), worktree_place(), codex_launch(), false),
            expected_command(kMarks));
  // Reopening clears both marks in place of the closed check.
  EXPECT_EQ(
      grouped_terminal_command(name("web_2"), name("root-a"), worktree_place(), codex_launch(), true),
      expected_command(
          R"(rm -f "$HOME/.quarn/terminal-stopped/quarn-7815f2813b458e736c0872c1" "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a/.closed")"));
}

TEST(TerminalRuntime, WithoutAPlaceOrALaunch) {
  const std::string text = grouped_terminal_command(name("t1"), name("t1"), std::nullopt, std::nullopt, false);
  // rfind from position 0 checks how the text starts. With no place, nothing stands before `true`.
  EXPECT_EQ(text.rfind("true || exit 1\n" + kPreamble + "\ncore=quarn-628b49d96dcde97a430dd4f5\n", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  // Its own group: the group folder is the terminal's own record name.
  EXPECT_NE(
      text.find(
          R"(printf '%s\n' 't1' > "$HOME/.quarn/terminal-groups/quarn-628b49d96dcde97a430dd4f5/quarn-628b49d96dcde97a430dd4f5" || exit 1)"),
      std::string::npos);
  // Without a place the worker starts at the umask step, and without a launch it goes straight to
  // the login shell, with no retry loop.
  EXPECT_NE(
      text.find(
          R"G(worker='umask "$QUARN_TERMINAL_UMASK" && unset QUARN_TERMINAL_UMASK && export QUARN_TERMINAL=1 || exit 1; exec "${SHELL:-/bin/bash}" -l')G"
          "\n"),
      std::string::npos);
  // tmux starts its default shell; the fallback is a login shell.
  EXPECT_NE(text.find("if [ -f /etc/quarn/tmux.conf ]; then " + kTmux +
                      " -f /etc/quarn/tmux.conf new-session -d -s 'quarn-t1' -e QUARN_TERMINAL=1 \\; source-file "
                      "/etc/quarn/tmux.conf 9>&- || exit 1; else " +
                      kTmux + " new-session -d -s 'quarn-t1' -e QUARN_TERMINAL=1 9>&- || exit 1; fi\n"),
            std::string::npos);
  // On this path neither tmux nor the supervisor sets QUARN_TERMINAL, so the fallback exports it
  // itself. Comparing the end of the text also shows that nothing follows.
  const std::string tail =
      R"(else rm -f "$errors"; exec 9>&-; export QUARN_TERMINAL=1; exec "${SHELL:-/bin/bash}" -l; fi)";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(TerminalRuntime, StopScripts) {
  // The blank line after the preamble is expected: the preamble ends with a line feed and join
  // adds another.
  EXPECT_EQ(terminal_runtime::stop_script(name("t1"), false), kPreamble + R"(
core=quarn-628b49d96dcde97a430dd4f5
safe='t1'
: > "$HOME/.quarn/terminal-stopped/$core" || exit 1
stop_one)");
  // The closed mark comes first, so it holds even if a stop fails half-way. The -f test skips the
  // pattern itself, which the shell leaves as it is when no marker matches. A marker's file name
  // gives core and its content gives safe; an empty safe name or an unexpected character ends the
  // script. A marker goes only after its member has stopped, so a failed run leaves the rest for
  // the next one. The root is stopped at the end, whether or not it has a marker.
  EXPECT_EQ(terminal_runtime::stop_script(name("root-a"), true), kPreamble + R"G(
install -d -m 700 "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a" || exit 1
: > "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a/.closed" || exit 1
for marker in "$HOME/.quarn/terminal-groups/quarn-0a16c2d64ed82e34fef8780a"/quarn-*; do
[ -f "$marker" ] || continue
core=${marker##*/}
safe=$(cat "$marker")
case "$core:$safe" in *[!a-zA-Z0-9_:-]*|*:) printf '%s\n' 'Invalid terminal group record.' >&2; exit 1 ;; esac
stop_one || exit 1
rm -f "$marker" || exit 1
done
core=quarn-0a16c2d64ed82e34fef8780a
safe='root-a'
stop_one || exit 1)G");
}

}  // namespace
