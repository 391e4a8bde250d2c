#pragma once
// The workstation side of a terminal: the shell script sent as the exec command of a terminal's pseudo-terminal
// channel, which creates the terminal under the process supervisor or in a tmux session (so that it outlives the
// connection) or joins it when it runs already, and the stop script of `terminal_kill`. Both share one preamble that
// takes the workstation-wide lock. The scripts are POSIX sh: sshd runs them under the user's login shell.

#include <optional>
#include <string>
#include <string_view>

#include "src/agent/ids.hpp"
#include "src/terminals/terminal_launch.hpp"
#include "src/terminals/terminal_place.hpp"

namespace remote::terminal_runtime {

// The exit status of a terminal command whose terminal was stopped or whose group was closed.
inline constexpr int kClosedExit = 75;
inline constexpr std::string_view kClosedText = "This terminal was closed. Press any key to start it again.";
inline constexpr std::string_view kBusyText = "Terminal runtime is busy. Try again.";
inline constexpr std::string_view kUnavailableText =
    "Terminal tools are unavailable. Wait for workstation tools to finish installing and try again.";
inline constexpr std::string_view kInvalidGroupText = "Invalid terminal group record.";
inline constexpr std::string_view kNoticeText = "The previous terminal ended, so a new one started.";
inline constexpr std::string_view kSupervisor = "/usr/local/bin/pellix-core";
inline constexpr std::string_view kAttacher = "/usr/local/lib/quarn/terminal-attach.py";
// Every call of the supervisor and its attach client runs without a terminal's own variables.
inline constexpr std::string_view kScrub =
    "env -u QUARN_DISCUSSION -u QUARN_PORT -u QUARN_PORT_RANGE -u QUARN_BRIDGE -u QUARN_TERMINAL "
    "PC_SESSION=quarn-desktop";

// The first 40 characters of the name, ASCII letters, digits and "_" kept, anything else as "-": the tmux session
// is "quarn-" + this, and a group's member marker holds it.
std::string safe_name(std::string_view name);
// "quarn-" and the first 12 bytes of the SHA-256 of the name as 24 lowercase hex digits: the supervisor's record
// and the marker files.
std::string core_name(std::string_view name);

// The shared preamble, ending with a line feed: folders, the lock (10 s at most), the error file, and the shell
// functions pc, get_record and stop_one.
std::string preamble();

// The terminal command for `name` in the group of `root` (the name itself for a terminal without a root). With
// `reopen` the stopped and closed marks are cleared instead of ending the script with exit 75.
std::string grouped_terminal_command(const ids::TmuxName& name, const ids::TmuxName& root,
                                     const std::optional<terminal_place::TerminalPlace>& place,
                                     const std::optional<terminal_launch::TerminalLaunch>& launch, bool reopen);

// The stop script of one terminal, or with `group` of every member of the group whose root is `name` and of the
// root itself; the group stays closed until a member is reopened.
std::string stop_script(const ids::TmuxName& name, bool group);

}  // namespace remote::terminal_runtime
