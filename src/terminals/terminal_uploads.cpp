#include "src/terminals/terminal_uploads.hpp"

#include <array>
#include <utility>

#include "platform/base/quoting.hpp"
#include "platform/base/text.hpp"
#include "platform/http/header_text.hpp"
#include "src/account/file_transfer.hpp"
#include "src/agent/agent_script.hpp"
#include "src/agent/ids.hpp"
#include "src/agent/quote.hpp"
#include "src/connection/ensure.hpp"
#include "src/connection/upload.hpp"

namespace terminal_uploads {

namespace base = platform::base;

namespace {

constexpr std::size_t kNameChars = 100;
constexpr std::size_t kMessageChars = 300;
constexpr std::string_view kUploadsFolder = "/.quarn/uploads/";

constexpr std::array<std::string_view, 15> kKeySuffixes = {
    ".pem",      ".key",         ".p12", ".pfx", ".p8",  ".jks",  ".keystore", ".kdbx",
    ".keychain", ".keychain-db", ".ppk", ".gpg", ".asc", ".ovpn", ".tfstate",
};

bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Why the name is refused, or none.
std::optional<std::string_view> refusal_reason(std::string_view sent) {
  if (sent.starts_with('.')) return "it is hidden";
  const std::string lower = ascii_lower(sent);
  const std::string_view l = lower;
  if (l.starts_with("id_") || l.find("credential") != l.npos || l.find("secret") != l.npos || l.find("passw") != l.npos)
    return "its name says it holds credentials";
  if (l == "known_hosts" || l == "authorized_keys") return "it looks like a key or credential file";
  for (std::string_view suffix : kKeySuffixes)
    if (l.ends_with(suffix)) return "it looks like a key or credential file";
  return std::nullopt;
}

// The sent name as a refusal shows it: control characters (C0, DEL and C1) as "?", bytes that aren't UTF-8 as
// U+FFFD.
std::string shown(std::string_view sent) {
  std::string out;
  while (!sent.empty()) {
    const base::Utf8Step step = base::next_utf8(sent);
    if (!step.valid)
      base::append_utf8(out, base::kReplacementCharacter);
    else if (remote::ids::is_control(step.character))
      out += '?';
    else
      out.append(sent.substr(0, step.length));
    sent.remove_prefix(step.length);
  }
  return out;
}

bool is_edge(char c) noexcept { return c == '-' || c == '.'; }

std::string_view strip_edges(std::string_view text) noexcept {
  while (!text.empty() && is_edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_edge(text.back())) text.remove_suffix(1);
  return text;
}

bool is_plain_path(std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path)
    if (!is_name_char(c) && c != '/') return false;
  return path.find(kUploadsFolder) != path.npos;
}

}  // namespace

namespace names {

base::Result<UploadName, std::string> UploadName::from(std::string_view sent) {
  auto refused = [&](std::string_view reason) {
    return base::unexpected("Not uploading " + shown(sent) + ": " + std::string(reason) +
                            ". Use quarn cp if you really mean to.");
  };
  if (auto reason = refusal_reason(sent)) return refused(*reason);
  // One "-" per character (a character outside ASCII, or a byte that isn't UTF-8, counts as one).
  std::string cleaned;
  for (std::string_view rest = sent; !rest.empty();) {
    const base::Utf8Step step = base::next_utf8(rest);
    const bool keep = step.valid && step.length == 1 && is_name_char(rest.front());
    cleaned += keep ? rest.front() : '-';
    rest.remove_prefix(step.length);
  }
  std::string_view name = strip_edges(cleaned);
  if (name.size() > kNameChars) name = strip_edges(name.substr(name.size() - kNameChars));
  if (name.empty()) return UploadName("file");
  // What is stored must pass too: "key.pem " and "-id_rsa" clean into names the rules refuse.
  if (auto reason = refusal_reason(name)) return refused(*reason);
  return UploadName(std::string(name));
}

}  // namespace names

std::string header(const Headers& headers, std::string_view name) {
  return platform::http::printable_header(headers, name);
}

std::string upload_command(const names::UploadName& name, std::size_t size) {
  return "umask 077 && mkdir -p \"$HOME/.quarn/uploads\" && f=\"$HOME/.quarn/uploads/$(date +%Y%m%d-%H%M%S)-\"" +
         remote::quote::sh_quote(name.view()) + " && " + remote::agent_script::store_whole("\"$f\"", size) +
         " && printf '%s' \"$f\"";
}

base::Result<std::string, std::string> stored_path(const ssh::CallOutput& output) {
  if (output.exit != 0u) {
    const std::string err = base::utf8_lossy(output.err);
    return base::unexpected(std::string(kFailed) + std::string(base::take_chars(base::trim(err), kMessageChars)));
  }
  std::string path = base::utf8_lossy(output.out);
  if (!is_plain_path(path)) return base::unexpected(std::string(kUnexpectedPlace) + base::quoted(path));
  return path;
}

base::Result<Checked, std::string> check(std::optional<std::string> body, const Headers& headers) {
  if (!body) return base::unexpected(std::string(kSendBytes));
  const std::string sent = header(headers, "x-file-name");
  // The size first: a file that is too large is refused whatever its name.
  if (body->size() > kMaxBytes) return base::unexpected(sent + " is larger than 100 MiB; use quarn cp");
  auto name = names::UploadName::from(sent);
  if (!name) return base::unexpected(std::move(name).error());
  return Checked{std::move(*body), std::move(*name), header(headers, "x-terminal-id")};
}

boost::asio::awaitable<base::Result<std::string, std::string>> store(remote::commands::Context at,
                                                                     terminals::Terminals& terminals, Checked upload) {
  // Any window may upload to any registered terminal: the identifier only names the workstation.
  auto spec = co_await terminals.spec(std::move(upload.terminal));
  if (!spec) co_return base::unexpected(std::string(kTerminalClosed));
  std::string workstation_text = std::move(spec->workstation);

  // Asked every time: the workspace's setting may have changed since the last upload.
  auto refused = co_await file_transfer::check(at.account, workstation_text);
  if (refused) co_return base::unexpected(std::move(*refused));
  auto workstation = remote::ids::WorkstationId::parse(std::move(workstation_text));
  if (!workstation) co_return base::unexpected(std::move(workstation).error().message);
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, *workstation);
  if (!calls) co_return base::unexpected(std::move(calls).error().message);

  ssh::UploadLane lane(*calls);
  std::string command = upload_command(upload.name, upload.bytes.size());
  auto output = co_await ssh::upload(lane, std::move(command), std::move(upload.bytes));
  if (!output) co_return base::unexpected(std::move(output).error());
  co_return stored_path(*output);
}

}  // namespace terminal_uploads
