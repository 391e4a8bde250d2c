#pragma once
// The laptop's clipboard through its command-line programs: wl-clipboard on a Wayland session, xclip otherwise.
// Each operation starts its program without a shell (the words of the tables below), drops its standard error and
// waits for it, so every operation is blocking: run it on the blocking pool.
//
//   operation   WlClipboard                       Xclip
//   copy        wl-copy                           xclip -selection clipboard -i
//   read        wl-paste --no-newline --type M    xclip -selection clipboard -t M -o
//   type list   wl-paste --list-types             xclip -selection clipboard -t TARGETS -o

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/process.hpp"
#include "platform/base/result.hpp"
#include "src/bridge_service/refusal.hpp"

namespace bridge::laptop_clipboard::commands {

inline constexpr std::string_view kInstallText = "install wl-clipboard or xclip to share your clipboard";

enum class Tool { WlClipboard, Xclip };

// What picks and finds the programs: the values of WAYLAND_DISPLAY and PATH (none when unset).
struct Environment {
  std::optional<std::string> wayland_display;
  std::optional<std::string> path;
  // This process's own.
  static Environment current();
};

// WlClipboard when WAYLAND_DISPLAY is set (even empty) and a file wl-paste is on PATH; else Xclip when a file xclip
// is; else the install text.
platform::base::Result<Tool, refusal::Refusal> tool(const Environment& environment);

// The program with those words, looked up on the environment's PATH, its standard error discarded.
platform::base::process::Command command(std::string program, std::vector<std::string> arguments,
                                         const Environment& environment);
platform::base::process::Command copy_command(Tool tool, const Environment& environment);
platform::base::process::Command read_command(Tool tool, std::string mime, const Environment& environment);
platform::base::process::Command targets_command(Tool tool, const Environment& environment);

// Runs the program with the bytes on its standard input (output discarded) and waits for it.
platform::base::Result<void, refusal::Refusal> feed(platform::base::process::Command command, std::string bytes);
// The program's standard output, when it started, succeeded and printed at least one byte. At most `limit` bytes
// are read; a longer output is returned cut at `limit` bytes.
std::optional<std::string> output(platform::base::process::Command command,
                                  std::size_t limit = static_cast<std::size_t>(-1));

// The three operations.
platform::base::Result<void, refusal::Refusal> copy(std::string bytes, const Environment& environment);
// Nothing, an empty clipboard and a failing program all read as NothingOnClipboard. At most `limit` bytes are read.
platform::base::Result<std::string, refusal::Refusal> read(std::string mime, const Environment& environment,
                                                           std::size_t limit = static_cast<std::size_t>(-1));
// A failing listing is no types.
platform::base::Result<std::vector<std::string>, refusal::Refusal> targets(const Environment& environment);

// The type names of a listing: lossy UTF-8 split at Unicode white space, in order, duplicates kept.
std::vector<std::string> type_list(std::string_view listing);

}  // namespace bridge::laptop_clipboard::commands
