/*
 * Finds the installed editors, keeps the companion command installed and runs it, and builds the
 * links that open a workstation folder. run_cli copies the shipped command into place and hands
 * over to run_cli_at, which runs it under a time limit and turns a failure into a text. Places are
 * worked out from the environment on each call, and the ProxyCommand line of the SSH configuration
 * tells which command manages it. What stays between calls is the installation lock, the serial
 * number of temporary files and the limits. Expected failures travel as a Result or an empty
 * optional.
 */
#include "src/desktop/editors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/base/encoding.hpp"
#include "platform/base/process.hpp"
#include "platform/base/text.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/rt/time.hpp"
#include "platform/url/url.hpp"

namespace editors {

namespace base = platform::base;
namespace json = platform::json;
namespace rt = platform::rt;
namespace child = platform::rt::child;

namespace {

// These words are for reading; EditorInfo::to_json writes the id from kEditors instead. The two
// must agree for a written editor to be read back.
constexpr std::array<json::Word<Editor>, 6> kWords{{{"vscode", Editor::vscode},
                                                    {"cursor", Editor::cursor},
                                                    {"windsurf", Editor::windsurf},
                                                    {"zed", Editor::zed},
                                                    {"toolbox", Editor::toolbox},
                                                    {"gateway", Editor::gateway}}};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The whole file, or the system's text of why it can't be read.
Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::unexpected(std::string(std::strerror(errno)));
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close, which may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return base::unexpected(std::move(error));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The views point into `text`, which must outlive them. A final line feed yields one more, empty
// line: "a\r\nb\n" gives "a", "b" and "". Empty text gives a single empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

std::string install_failure(const fs::path& destination, std::string_view error) {
  return "Couldn't install quarn at " + destination.string() + ": " + std::string(error);
}

// Installations in one process take turns: each writes a temporary file of its own and renames it into place.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

// A new file in `folder` that no other writer holds, opened for writing; never a link followed.
Result<std::pair<fs::path, int>> fresh_temporary(const fs::path& folder) {
  // The process id keeps names apart between processes and the serial number within one. A name
  // already taken, perhaps left by an earlier process with the same id, costs one attempt and the
  // next number is tried.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = folder / (".quarn." + std::to_string(::getpid()) + "." + std::to_string(serial++));
    // O_EXCL makes the open fail if the name exists, even as a link. The mode stays 0600 until
    // copy_cli has written all the bytes. The caller owns the descriptor and the file, and must
    // close the one and rename or remove the other.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return base::unexpected(std::string(std::strerror(errno)));
  }
  return base::unexpected(std::string(std::strerror(EEXIST)));
}

// One write may take only part of the bytes, so the loop drops what was taken and goes on until
// nothing is left.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool control(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < part.size()) {
      unsigned char next = static_cast<unsigned char>(part[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// Bytes that remote_path leaves as they are; the rest become percent escapes. The slash isn't
// among them because the path is split at slashes beforehand.
bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~@+").find(static_cast<char>(c)) != std::string_view::npos;
}

// The pattern must hold "{}" twice, otherwise replace throws out_of_range. The second search
// starts behind the inserted text, so braces inside `first` are not taken for the second place.
std::string filled(std::string_view pattern, std::string_view first, std::string_view second) {
  std::string out(pattern);
  std::size_t at = out.find("{}");
  out.replace(at, 2, first);
  at = out.find("{}", at + first.size());
  out.replace(at, 2, second);
  return out;
}

// Login has a limit of its own, chosen by the first argument; an empty list gets the ordinary one.
std::chrono::milliseconds limit_for(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "login" ? limits().login : limits().other;
}

// Runs the prepared child within its limit: its end, or the text of why there is none.
boost::asio::awaitable<Result<child::Finished>> run_limited(child::Command command, std::chrono::milliseconds limit) {
  boost::asio::awaitable<Result<child::Finished>> running = child::run(std::move(command));
  auto ran = co_await rt::timeout(limit, std::move(running));
  // There are two layers to unwrap: the outer one is empty when time ran out, the inner one holds
  // an error when the child couldn't be run. A child that ran and reported failure is still a
  // value here, and callers must look at `success`.
  if (!ran) co_return base::unexpected(std::string(kCliTimedOut));
  if (!*ran) co_return base::unexpected("Couldn't run quarn: " + ran->error());
  co_return std::move(**ran);
}

}  // namespace

// The enum's value is the index, so the rows of kEditors must stand in the order of Editor.
// Nothing checks the range.
const EditorRow& row(Editor editor) { return kEditors[static_cast<std::size_t>(editor)]; }

json::Read<Editor> read_json(const json::Node& n, json::As<Editor>) { return json::read_word(n, kWords); }

json::Record EditorInfo::to_json() const {
  json::Record r = json::Record::object();
  r["id"] = std::string(row(id).id);
  r["label"] = label;
  r["opens_workstation"] = opens_workstation;
  return r;
}

json::Read<SetupResult> read_json(const json::Node& n, json::As<SetupResult>) {
  std::optional<std::string> quarn, config;
  std::optional<bool> signed_in;
  auto ok = json::RecordReader("SetupResult", json::agent)
                .required("quarn", quarn)
                .required("config", config)
                .required("signed_in", signed_in)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  // The fields are dereferenced only after the reader reported success, when each required one has
  // been filled.
  return SetupResult{std::move(*quarn), std::move(*config), *signed_in};
}

json::Read<CliFailureBody> read_json(const json::Node& n, json::As<CliFailureBody>) {
  std::optional<std::string> code, message;
  auto ok =
      json::RecordReader("CliFailureBody", json::agent).required("code", code).required("message", message).read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return CliFailureBody{std::move(*code), std::move(*message)};
}

json::Read<CliFailure> read_json(const json::Node& n, json::As<CliFailure>) {
  std::optional<CliFailureBody> error;
  auto ok = json::RecordReader("CliFailure", json::agent).required("error", error).read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return CliFailure{std::move(*error)};
}

// One object for the whole process, handed out by reference: a change applies to commands started
// later. No lock guards it.
Limits& limits() {
  static Limits l;
  return l;
}

// ---- places --------------------------------------------------------------------------------------------------------

std::optional<fs::path> home() {
  auto h = env("HOME");
  if (!h) return std::nullopt;
  return fs::path(*h);
}

Result<fs::path> cli_path() {
  fs::path data;
  // An empty XDG_DATA_HOME counts as unset. With /d the result is /d/quarn/bin/quarn; without it,
  // HOME /h gives /h/.local/share/quarn/bin/quarn.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    data = *xdg;
  } else if (auto h = home()) {
    data = *h / ".local" / "share";
  } else {
    return base::unexpected(std::string(kHomeUnknown));
  }
  return data / "quarn" / "bin" / "quarn";
}

std::optional<fs::path> config_path() {
  auto h = home();
  if (!h) return std::nullopt;
  return *h / ".ssh" / "quarn" / "config";
}

std::optional<fs::path> public_key_path() {
  auto h = home();
  if (!h) return std::nullopt;
  return *h / ".ssh" / "quarn" / "id_ed25519.pub";
}

Result<fs::path> shipped_cli() {
  std::error_code ec;
  // On Linux this link names the running executable, so the shipped command is looked for beside
  // the app, whatever the working folder is.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::unexpected(ec.message());
  fs::path folder = self.parent_path();
  if (folder.empty()) return base::unexpected(std::string(kAppFolderUnknown));
  fs::path shipped = folder / "quarn";
  if (!fs::is_regular_file(shipped, ec)) return base::unexpected(std::string(kShippedMissing));
  return shipped;
}

// Puts the shipped bytes at `destination` through a temporary file in the same folder. Being in
// one folder keeps the rename within one file system, where it replaces the old file in a single
// step: whoever opens the destination finds the old command or the complete new one.
Result<void> copy_cli(const fs::path& shipped, const fs::path& destination) {
  auto bytes = read_file(shipped);
  if (!bytes) return base::unexpected(install_failure(destination, bytes.error()));
  std::lock_guard lock(install_lock());
  // The comparison happens under the lock, so a call that waited sees what the one before it
  // installed and needn't write again. An unreadable or missing destination simply leads to a new
  // copy.
  if (auto present = read_file(destination); present && *present == *bytes) return {};
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return base::unexpected(install_failure(destination, ec.message()));
  auto temporary = fresh_temporary(destination.parent_path());
  if (!temporary) return base::unexpected(install_failure(destination, temporary.error()));
  auto [path, fd] = *temporary;
  // From here on `written` keeps the first error, and each later step runs only while there is
  // none. The order matters: the mode and the contents are settled before the rename makes the
  // file visible under its final name.
  Result<void> written = write_all(fd, *bytes);
  if (written && ::fchmod(fd, 0755) != 0) written = base::unexpected(std::string(std::strerror(errno)));
  if (written && ::fsync(fd) != 0) written = base::unexpected(std::string(std::strerror(errno)));
  // close stands first in the condition so that it runs after a failed step as well; otherwise the
  // descriptor would leak.
  if (::close(fd) != 0 && written) written = base::unexpected(std::string(std::strerror(errno)));
  if (written && ::rename(path.c_str(), destination.c_str()) != 0)
    written = base::unexpected(std::string(std::strerror(errno)));
  if (!written) {
    ::unlink(path.c_str());
    return base::unexpected(install_failure(destination, written.error()));
  }
  return {};
}

Result<fs::path> install_cli() {
  auto destination = cli_path();
  if (!destination) return base::unexpected(std::move(destination).error());
  auto shipped = shipped_cli();
  if (!shipped) return base::unexpected(std::move(shipped).error());
  auto copied = copy_cli(*shipped, *destination);
  if (!copied) return base::unexpected(std::move(copied).error());
  return *destination;
}

// Takes the command from the first line of the form ProxyCommand <path> ssh-proxy %n; later ones
// aren't looked at. The path may be bare or in double quotes.
std::optional<fs::path> configured_cli(std::string_view text) {
  constexpr std::string_view kPrefix = "ProxyCommand ";
  constexpr std::string_view kSuffix = " ssh-proxy %n";
  for (std::string_view raw : lines_of(text)) {
    std::string_view line = base::trim(raw);
    // Prefix and suffix are 13 characters each and could share a space: "ProxyCommand ssh-proxy
    // %n" has 25 characters and passes both tests. Without the check for 26, the length computed
    // below would wrap around.
    if (!line.starts_with(kPrefix) || !line.ends_with(kSuffix) || line.size() < kPrefix.size() + kSuffix.size())
      continue;
    std::string_view between = line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
    std::string path;
    if (between.size() >= 2 && between.front() == '"' && between.back() == '"') {
      between = between.substr(1, between.size() - 2);
      for (std::size_t i = 0; i < between.size(); ++i) {
        // Inside quotes only \" is an escape and gives a plain quote; any other backslash stays.
        // So "/opt/a\"b/quarn" names /opt/a"b/quarn.
        if (between[i] == '\\' && i + 1 < between.size() && between[i + 1] == '"') ++i;
        path += between[i];
      }
    } else {
      path = std::string(between);
    }
    // A relative path would be found from the app's working folder: it names no command.
    if (!path.starts_with('/')) return std::nullopt;
    return fs::path(path);
  }
  return std::nullopt;
}

std::optional<fs::path> configured_cli_now() {
  auto path = config_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  // A file that is missing, unreadable or not UTF-8 reads as no configured command, which
  // should_resync takes as leave to run the set-up.
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return configured_cli(*text);
}

// Expects a public key line, "type base64 comment", and hashes the decoded second word. The type
// and the comment don't affect the result.
std::optional<std::string> fingerprint_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < 2) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2) return std::nullopt;
  auto blob = base::base64_decode(words[1]);
  if (!blob) return std::nullopt;
  // OpenSSH prints SHA-256 fingerprints without base64 padding, so it is removed: 32 bytes encode
  // to 44 characters, of which 43 remain.
  std::string encoded = base::base64_encode(platform::crypto::sha256(*blob));
  while (encoded.ends_with('=')) encoded.pop_back();
  return "SHA256:" + encoded;
}

std::optional<std::string> key_fingerprint() {
  auto path = public_key_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  return fingerprint_of(*text);
}

// Compares the paths as written, element by element. Links aren't resolved, so two names for one
// file count as different.
bool same_path(const fs::path& a, const fs::path& b) { return a.compare(b) == 0; }

// False only when another command is configured and exists, so that its configuration isn't
// overwritten. A check that fails counts as missing and gives true.
bool should_resync(const std::optional<fs::path>& configured, const fs::path& own) {
  if (!configured || same_path(*configured, own)) return true;
  std::error_code ec;
  return !fs::exists(*configured, ec);
}

// Folders are tried in PATH order and, within each, the program names in the row's order. An
// earlier folder therefore wins over an earlier name.
std::optional<fs::path> installed(Editor editor) {
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // Empty and relative folders would be the app's working folder: never searched.
    if (folder.starts_with('/')) {
      for (std::string_view name : row(editor).programs) {
        // A row may fill only part of its program list; the first empty name ends it.
        if (name.empty()) break;
        if (auto found = base::process::find_file(folder, name)) return fs::path(*found);
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<EditorInfo> detect() {
  std::vector<EditorInfo> out;
  for (const EditorRow& r : kEditors)
    if (installed(r.editor)) out.push_back({r.editor, std::string(r.label), !r.link.empty()});
  return out;
}

// ---- running the companion command ---------------------------------------------------------------------------------

child::Command cli_command(const fs::path& program, std::vector<std::string> args,
                           const std::optional<std::string>& organization) {
  return child::Command{program.string(), std::move(args), std::pair{std::string("QUARN_ORGANIZATION"), organization}};
}

// Picks the last line starting with "quarn: ", whose length is the 7 cut off: "warning\nquarn: no
// network\n" gives "no network". Without such a line the whole trimmed text is used, and if
// nothing is left, the general message.
std::string failure_text(std::string_view errors) {
  std::vector<std::string_view> lines = lines_of(errors);
  std::string text;
  bool found = false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->starts_with("quarn: ")) {
      text = std::string(it->substr(7));
      found = true;
      break;
    }
  }
  if (!found) text = std::string(base::trim(errors));
  if (text.empty()) return std::string(kCliFailed);
  return text;
}

boost::asio::awaitable<Result<std::string>> run_cli_at(fs::path program, std::vector<std::string> args,
                                                       std::optional<std::string> organization) {
  // The limit depends on the first argument, so it must be read before `args` is moved into the
  // command.
  std::chrono::milliseconds limit = limit_for(args);
  child::Command command = cli_command(program, std::move(args), organization);
  auto finished = co_await run_limited(std::move(command), limit);
  if (!finished) co_return base::unexpected(std::move(finished).error());
  if (!finished->success) co_return base::unexpected(failure_text(base::utf8_lossy(finished->errors)));
  co_return base::utf8_lossy(finished->output);
}

boost::asio::awaitable<Result<std::string>> run_cli(std::vector<std::string> args,
                                                    std::optional<std::string> organization) {
  // Installing before each run brings the copy in line with the shipped command, for instance
  // after the app was updated. When the bytes match already, nothing is written.
  auto program = install_cli();
  if (!program) co_return base::unexpected(std::move(program).error());
  co_return co_await run_cli_at(std::move(*program), std::move(args), std::move(organization));
}

boost::asio::awaitable<Result<SetupResult>> setup(std::optional<std::string> organization) {
  std::vector<std::string> args{"ssh", "setup", "--json"};
  auto output = co_await run_cli(std::move(args), std::move(organization));
  if (!output) co_return base::unexpected(std::move(output).error());
  auto answer = json::read_text<SetupResult>(*output);
  if (!answer) co_return base::unexpected(std::string(kSetupUnreadable) + answer.error().message);
  co_return std::move(*answer);
}

// Asks whoami through run_limited rather than run_cli_at, because being signed out arrives as a
// failed run with JSON on its output, and run_cli_at would keep only the error text. The
// signed-out code gives false; any other code is an error with the command's own message.
boost::asio::awaitable<Result<bool>> is_signed_in(fs::path program, std::optional<std::string> organization) {
  std::vector<std::string> args{"whoami", "--json"};
  child::Command command = cli_command(program, std::move(args), organization);
  auto finished = co_await run_limited(std::move(command), limits().other);
  if (!finished) co_return base::unexpected(std::move(finished).error());
  if (finished->success) co_return true;
  auto answer = json::read_text<CliFailure>(base::utf8_lossy(finished->output));
  if (!answer) co_return base::unexpected(program.string() + " answered something the app doesn't understand.");
  if (answer->error.code == kSignedOutCode) co_return false;
  co_return base::unexpected(std::move(answer->error.message));
}

// ---- links to a workstation folder ---------------------------------------------------------------------------------

bool valid_alias(std::string_view alias) {
  constexpr std::string_view kSuffix = ".quarn";
  if (!alias.ends_with(kSuffix)) return false;
  std::string_view name = alias.substr(0, alias.size() - kSuffix.size());
  // The name before the suffix has 1 to 80 characters, from lower-case letters, digits and
  // hyphens, and doesn't begin with a hyphen: "dev-1.quarn" passes, "-dev.quarn" and "Dev.quarn"
  // don't.
  if (name.empty() || name.size() > 80 || name.front() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Turns a folder as typed into an absolute, percent-encoded path. Empty and "~" mean the
// workstation's home; other relative forms, "~name" included, are refused.
Result<std::string> remote_path(std::string_view folder) {
  std::string expanded;
  if (folder.empty() || folder == "~") {
    expanded = kWorkstationHome;
  } else if (folder.starts_with("~/")) {
    expanded = std::string(kWorkstationHome) + "/" + std::string(folder.substr(2));
  } else if (folder.starts_with('/')) {
    expanded = folder;
  } else {
    return base::unexpected(std::string(kBadFolderStart));
  }
  std::string out;
  std::string_view rest = expanded;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Leading, doubled and final slashes give empty parts, which are dropped: "/srv//my app/"
    // becomes "/srv/my%20app".
    if (part.empty()) continue;
    // Dot parts are refused rather than resolved, so the link names exactly the folder that was
    // given.
    if (part == "." || part == ".." || control(part)) return base::unexpected(std::string(kBadFolder));
    out += '/';
    for (char ch : part) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (kept(c)) {
        out += ch;
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        // The high four bits give the first digit and the low four the second: a space, 0x20,
        // becomes %20. Encoding goes byte by byte, so a two-byte character gives two escapes.
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
  }
  // Only slashes were given, which means the root folder.
  if (out.empty()) out = "/";
  return out;
}

// Alias and folder are checked before the pattern, so bad input is an error even for an editor
// without links. An empty optional means that the editor has none.
Result<std::optional<std::string>> link(Editor editor, std::string_view alias, std::string_view folder) {
  if (!valid_alias(alias)) return base::unexpected(std::string(kBadAlias));
  auto path = remote_path(folder);
  if (!path) return base::unexpected(std::move(path).error());
  std::string_view pattern = row(editor).link;
  if (pattern.empty()) return std::optional<std::string>();
  auto parsed = platform::url::parse(filled(pattern, alias, *path));
  if (!parsed) return base::unexpected(std::string(kBadFolder));
  return std::optional<std::string>(parsed->href());
}

// Starts the program found on PATH now, without arguments and detached from the app. An editor
// removed since detect ran is reported as not installed.
Result<void> launch(Editor editor) {
  const std::string label(row(editor).label);
  auto program = installed(editor);
  if (!program) return base::unexpected(label + " isn't installed.");
  auto started = child::start_detached(program->string());
  if (!started) return base::unexpected("Couldn't open " + label + ": " + started.error());
  return {};
}

}  // namespace editors
