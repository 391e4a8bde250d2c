#pragma once
// The editors on this computer and the companion command `quarn` that gives them SSH access to a workstation: the
// six editors and where they are found, the core's copy of the companion command (installed from the one shipped
// beside the program, run as a child that dies with its task), its set-up and status answers, the SSH
// configuration it writes and the key it keeps, and the links that open a workstation folder in an editor.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/child.hpp"

namespace editors {

namespace fs = std::filesystem;
template <class T>
using Result = platform::base::Result<T, std::string>;

// In the fixed order of every list of editors.
enum class Editor { vscode, cursor, windsurf, zed, toolbox, gateway };

struct EditorRow {
  Editor editor;
  std::string_view id;                       // the JSON value
  std::string_view label;                    // what the member reads
  std::array<std::string_view, 2> programs;  // looked up on PATH in this order ("" ends the list)
  std::string_view link;  // the link template ("{}" the alias, then the encoded folder); "" when it has none
};
inline constexpr std::array<EditorRow, 6> kEditors{{
    {Editor::vscode, "vscode", "VS Code", {"code", ""}, "vscode://vscode-remote/ssh-remote+{}{}"},
    {Editor::cursor, "cursor", "Cursor", {"cursor", ""}, "cursor://vscode-remote/ssh-remote+{}{}"},
    {Editor::windsurf, "windsurf", "Windsurf", {"windsurf", ""}, "windsurf://vscode-remote/ssh-remote+{}{}"},
    {Editor::zed, "zed", "Zed", {"zed", "zeditor"}, "zed://ssh/{}{}"},
    {Editor::toolbox, "toolbox", "JetBrains Toolbox", {"jetbrains-toolbox", ""}, ""},
    {Editor::gateway, "gateway", "JetBrains Gateway", {"gateway", ""}, ""},
}};
const EditorRow& row(Editor editor);
// An argument that is not one of the six JSON values fails to read.
platform::json::Read<Editor> read_json(const platform::json::Node& n, platform::json::As<Editor>);

// One installed editor as the interface sees it.
struct EditorInfo {
  Editor id;
  std::string label;
  bool opens_workstation = false;
  platform::json::Record to_json() const;
};

// The answer of `quarn ssh setup --json`: only `signed_in` is used.
struct SetupResult {
  std::string quarn;
  std::string config;
  bool signed_in = false;
};
platform::json::Read<SetupResult> read_json(const platform::json::Node& n, platform::json::As<SetupResult>);

// The answer of a failed `quarn whoami --json`.
struct CliFailureBody {
  std::string code;
  std::string message;
};
struct CliFailure {
  CliFailureBody error;
};
platform::json::Read<CliFailureBody> read_json(const platform::json::Node& n, platform::json::As<CliFailureBody>);
platform::json::Read<CliFailure> read_json(const platform::json::Node& n, platform::json::As<CliFailure>);

inline constexpr std::string_view kHomeUnknown = "Your home folder is unknown.";
inline constexpr std::string_view kAppFolderUnknown = "The app's folder is unknown.";
inline constexpr std::string_view kShippedMissing =
    "This copy of the app is missing its quarn command. Reinstall QuarnOS.";
inline constexpr std::string_view kCliFailed = "quarn failed.";
inline constexpr std::string_view kCliTimedOut = "quarn didn't finish in time.";
inline constexpr std::string_view kSetupUnreadable = "quarn answered something the app doesn't understand: ";
inline constexpr std::string_view kSignedOutCode = "signed_out";

// How long a companion command may run before it is killed: `login` waits on the member in the browser.
struct Limits {
  std::chrono::milliseconds login{std::chrono::minutes(10)};
  std::chrono::milliseconds other{std::chrono::seconds(60)};
};
// The limits every run uses; tests shorten them.
Limits& limits();

// ---- places --------------------------------------------------------------------------------------------------------

std::optional<fs::path> home();
Result<fs::path> cli_path();
std::optional<fs::path> config_path();
std::optional<fs::path> public_key_path();
Result<fs::path> shipped_cli();
// Installs `shipped`'s bytes at `destination` unless the bytes there are the same already.
Result<void> copy_cli(const fs::path& shipped, const fs::path& destination);
Result<fs::path> install_cli();

// The companion command that the configuration's text names, if any.
std::optional<fs::path> configured_cli(std::string_view text);
std::optional<fs::path> configured_cli_now();
std::optional<std::string> key_fingerprint();
// The OpenSSH "SHA256:" fingerprint of a public-key line, if its key blob decodes.
std::optional<std::string> fingerprint_of(std::string_view public_key_line);
// Paths equal component by component.
bool same_path(const fs::path& a, const fs::path& b);
bool should_resync(const std::optional<fs::path>& configured, const fs::path& own);

std::optional<fs::path> installed(Editor editor);
std::vector<EditorInfo> detect();

// ---- running the companion command ---------------------------------------------------------------------------------

platform::rt::child::Command cli_command(const fs::path& program, std::vector<std::string> args,
                                         const std::optional<std::string>& organization);
// What a failed run says: its last "quarn: " line of standard error, else the whole of it trimmed, else "quarn
// failed.".
std::string failure_text(std::string_view errors);
boost::asio::awaitable<Result<std::string>> run_cli_at(fs::path program, std::vector<std::string> args,
                                                       std::optional<std::string> organization);
boost::asio::awaitable<Result<std::string>> run_cli(std::vector<std::string> args,
                                                    std::optional<std::string> organization);
boost::asio::awaitable<Result<SetupResult>> setup(std::optional<std::string> organization);
boost::asio::awaitable<Result<bool>> is_signed_in(fs::path program, std::optional<std::string> organization);

// ---- links to a workstation folder ---------------------------------------------------------------------------------

inline constexpr std::string_view kWorkstationHome = "/home/dev";
inline constexpr std::string_view kBadAlias = "QuarnOS returned an ssh name the app doesn't expect.";
inline constexpr std::string_view kBadFolderStart = "Folders in the workstation start with / or ~.";
inline constexpr std::string_view kBadFolder = "That folder can't be opened in an editor.";

bool valid_alias(std::string_view alias);
Result<std::string> remote_path(std::string_view folder);
// The editor's link to the folder; none for the JetBrains tools, which have no link form.
Result<std::optional<std::string>> link(Editor editor, std::string_view alias, std::string_view folder);
// Starts the editor's program, detached.
Result<void> launch(Editor editor);

}  // namespace editors
