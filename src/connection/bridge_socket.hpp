#pragma once
// The bridge socket's name and place on the workstation: one file name per run of the application, the home folder
// the workstation reports, and the socket's path made of the two. Also the shell prefix that hands the path to a
// terminal's programs.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace bridge::socket {

inline constexpr std::string_view kReportedHome = "the workstation reported home ";

// "bridge-", 12 lowercase hexadecimal digits (the top 48 bits of a random 64-bit number), ".sock".
class BridgeSocketName {
 public:
  // From `random`, which the caller draws from a cryptographically secure generator.
  static BridgeSocketName from_random(std::uint64_t random);
  // A fresh name from the system's secure generator.
  static BridgeSocketName draw();
  const std::string& text() const noexcept { return text_; }

 private:
  explicit BridgeSocketName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The workstation user's home as reported: begins with "/", no control character and no white space; trailing "/"
// removed (so "/" alone is the empty text).
class RemoteHome {
 public:
  // Or "the workstation reported home " and the text quoted.
  static platform::base::Result<RemoteHome, std::string> parse(std::string_view reported);
  const std::string& text() const noexcept { return text_; }

 private:
  explicit RemoteHome(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The socket's path on the workstation: the home, "/.quarn/", the name.
class RemoteSocket {
 public:
  RemoteSocket(const RemoteHome& home, std::string_view name);
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

// `QUARN_BRIDGE=<path quoted>; export QUARN_BRIDGE; ln -sfn ... 2>/dev/null; ` (one space at the end), which goes
// right in front of a terminal command.
std::string bridge_prefix(const RemoteSocket& socket);

}  // namespace bridge::socket
