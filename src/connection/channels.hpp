#pragma once
// Work that runs on a workstation outside the call relay, each on an SSH session channel of its own: opening one,
// a command in a pseudo-terminal pumped to its owner (terminals, command runs), and a command whose standard output
// is handed on line by line (followed streams, the coding-agent sign-in). The owner steers a pump through the
// sender it is given; dropping every sender ends the pump like `TermInput::Close`.
//
// A pump runs on the connection's loop (`LiveConnection::executor`), where the channel's data already is; its
// callbacks run there, one at a time and in the order of the data, so they must not block.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/rt/channel.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/connection/ssh_over_websocket.hpp"

namespace ssh {

inline constexpr std::string_view kSessionRefused =
    "Your workstation refused a new session. Close some terminals or reconnect.";
inline constexpr std::string_view kTerminalType = "xterm-256color";
// OpenSSH sends a command's exit status after its end of file (always so for a command that printed nothing), so
// a terminal pump keeps reading after the end of file until the channel closes, for at most this long.
inline constexpr std::chrono::milliseconds kExitStatusWait{2000};

// One message from a pump's owner to the pump.
struct TermInput {
  struct Data {
    std::string bytes;  // for the command's input (keystrokes, pasted text)
  };
  struct Resize {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
  };
  struct Flow {
    bool paused = false;  // true stops reading the command's output; false resumes it
  };
  struct Close {};
  std::variant<Data, Resize, Flow, Close> message;
};
using TermInputSender = platform::rt::Sender<TermInput>;

using OnOutput = std::function<void(std::string bytes)>;
using OnExit = std::function<void(std::optional<std::uint32_t> exit)>;
using OnLine = std::function<void(std::string line)>;
// Why a line pump ended: the command's output ended (its end of file or the channel's close), the owner closed
// it (`Close` or every sender gone), or the session ended under it (the connection dropped).
enum class LinesEnd { remote, closed_here, lost };
using OnEnd = std::function<void(LinesEnd why)>;

// A new session channel. A refusal by the workstation is recorded ("desktop.odd_state", "session_refused") and
// reads `kSessionRefused`; any other failure is the SSH client's text.
boost::asio::awaitable<platform::base::Result<platform::ssh::Channel, std::string>> open_session(
    platform::ssh::Client connection);

// Passes a request's success through; on failure closes the channel (its own failure ignored) and gives the
// request's error text.
boost::asio::awaitable<platform::base::Result<void, std::string>> or_close(platform::ssh::Result<void> sent,
                                                                           platform::ssh::Channel& channel);

// Runs `command` in a pseudo-terminal of `columns` × `rows` and starts its pump: every chunk of standard output
// and standard error goes to on_output; on_exit is called once at the end, with the exit code when one came.
boost::asio::awaitable<platform::base::Result<TermInputSender, std::string>> open_terminal(
    const LiveConnection& connection, std::string command, std::uint32_t columns, std::uint32_t rows,
    OnOutput on_output, OnExit on_exit);

// Runs `command` without a terminal and starts its pump: every complete line of standard output goes to on_line
// (`LineSplitter`), and when the output ends by itself an unterminated last line too; standard error is not handed
// on; on_end is called once at the end, with the reason. `TermInput::Data` reaches the command's standard input;
// Resize and Flow are ignored.
boost::asio::awaitable<platform::base::Result<TermInputSender, std::string>> follow_lines(
    const LiveConnection& connection, std::string command, OnLine on_line, OnEnd on_end);

// The channel's next message, or nullopt at the end of its message stream; a wait cancelled by a select or a
// time-out ends as a cancellation, never as a false end.
boost::asio::awaitable<std::optional<platform::ssh::ChannelEvent>> next_event(platform::ssh::Channel& channel);

}  // namespace ssh
