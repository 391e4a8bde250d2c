#pragma once
// Child processes on the asynchronous runtime: a program started without a shell, standard input from the null
// device, both outputs read at once, and its end awaited without blocking a thread. A cancelled wait (its task
// cancelled, a time-out or a select lost) kills the child and reaps it, so nothing outlives the caller's interest.
// `start_detached` is the other kind: a program the caller lets go, with all three streams on the null device.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::rt::child {

struct Command {
  std::string program;  // a path to the program's file, never looked up
  std::vector<std::string> arguments;
  // One variable of the inherited environment: set to the value, or removed when the value is none.
  std::optional<std::pair<std::string, std::optional<std::string>>> variable;
};

struct Finished {
  bool success = false;  // exited with status 0 (a signal or another status is not)
  std::string output;
  std::string errors;
};

// Starts `command`, reads both outputs and waits for its end. The failure is the system's error text of the step
// that failed, e.g. "No such file or directory" when the program can't be started. Output written after the child
// ended by a program it left behind (holding its pipes) is not waited for. Descriptors other than the three
// standard ones are not passed on.
boost::asio::awaitable<platform::base::Result<Finished, std::string>> run(Command command);

// Starts `program` (a path) with no arguments in a session of its own, with the three streams on the null device,
// and lets it run: it is reaped when it ends, never waited for or stopped. The failure is the system's error text.
platform::base::Result<void, std::string> start_detached(const std::string& program);

}  // namespace platform::rt::child
