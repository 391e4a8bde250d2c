#pragma once
// The shell wrapper that ends a remote command when its SSH channel's input closes: a followed stream's verb keeps
// running on the workstation only while the channel that reads it is open.

#include <string>
#include <string_view>

namespace remote::stops_with_channel {

// Keeps the channel's input on descriptor 3, runs the command (its first argument) without it in the background,
// and kills it once descriptor 3 reaches its end; exits with the command's status.
inline constexpr std::string_view kScript =
    "exec 3<&0\n"
    "eval \"exec $1\" 3<&- & command=$!\n"
    "{ cat <&3 >/dev/null; kill $command; } 2>/dev/null &\n"
    "watcher=$!\n"
    "wait $command\n"
    "status=$?\n"
    "kill $watcher 2>/dev/null\n"
    "exit $status";

// "sh -c " + the quoted script + " sh " + the quoted command line, which reaches the script as $1.
std::string wrapped(std::string_view command_line);

}  // namespace remote::stops_with_channel
