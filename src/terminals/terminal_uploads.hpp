#pragma once
// A file dropped on a terminal: its bytes stored in the private uploads folder of the terminal's workstation
// (`~/.quarn/uploads/<local time>-<cleaned name>`) over an exec channel of its own, and the stored path answered.
// Names that look like keys or credentials are refused (they belong to `quarn cp`, which asks first); every other
// name is cleaned into a plain file name.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/connection/call_output.hpp"
#include "src/runner/commands.hpp"
#include "src/terminals/terminals.hpp"

namespace terminal_uploads {

using Headers = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxBytes = 104'857'600;  // 100 MiB
inline constexpr std::string_view kSendBytes = "Send the file's bytes as the request body.";
inline constexpr std::string_view kTerminalClosed = "That terminal is closed.";
inline constexpr std::string_view kUnexpectedPlace = "The workstation saved the file somewhere unexpected: ";
inline constexpr std::string_view kFailed = "Upload failed: ";

namespace names {

// A cleaned file name: 1 to 100 of ASCII letters, digits, "-", "." and "_", neither beginning nor ending with "-"
// or "."; made only from a sent name.
class UploadName {
 public:
  // The cleaned name, or the refusal sentence of a hidden, credential-like or key-file name.
  static platform::base::Result<UploadName, std::string> from(std::string_view sent);
  std::string_view view() const noexcept { return text_; }
  friend bool operator==(const UploadName&, const UploadName&) = default;

 private:
  explicit UploadName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace names

// The header's value (the name compared without regard to ASCII case) when every byte is a TAB or printable ASCII;
// else, and when it is missing, the empty text.
std::string header(const Headers& headers, std::string_view name);

// The command line that stores its standard input under the name and prints the stored path (no line feed). The
// bytes become the stored file only once all `size` of them have arrived: a cut upload leaves nothing under the
// name, and fails with "Only part of the file arrived.".
std::string upload_command(const names::UploadName& name, std::size_t size);

// The stored path from the command's output: the printed path when it is a plain absolute path in an uploads
// folder, else the "somewhere unexpected" failure with the output quoted; another exit is "Upload failed: " and the
// trimmed standard error (at most 300 characters).
platform::base::Result<std::string, std::string> stored_path(const ssh::CallOutput& output);

// An upload that passed the checks made before anything is looked up: the bytes, the cleaned name and the terminal
// identifier as sent.
struct Checked {
  std::string bytes;
  names::UploadName name;
  std::string terminal;
};

// The first steps, in their order: the body (none: the interface sent JSON), its size, then the name of
// `x-file-name`; the terminal of `x-terminal-id` is only read.
platform::base::Result<Checked, std::string> check(std::optional<std::string> body, const Headers& headers);

// The rest: the terminal's workstation from the registry, the workspace's file-transfer setting (asked every time),
// the connection, and the upload on the interactive lane; the stored path or the failure text.
boost::asio::awaitable<platform::base::Result<std::string, std::string>> store(remote::commands::Context at,
                                                                               terminals::Terminals& terminals,
                                                                               Checked upload);

}  // namespace terminal_uploads
