/*
 * Builds the shell command lines for signing coding agents in on a workstation and judges the text
 * that comes back. One-shot commands go through answer, which relies on last_line to find the JSON
 * value and then lets the exit status overrule it. Lines of a running sign-in go through screened,
 * which asks allowed_link about a prompt's link. Text typed by the user passes code_input on its
 * way in. The functions share no state, and failures come back as values holding a sentence to
 * show.
 */
#include "src/agent/sign_in.hpp"

#include "platform/base/text.hpp"
#include "platform/url/url.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/quote.hpp"

namespace remote::sign_in {

namespace base = platform::base;
namespace json = platform::json;

// Only the program is quoted; the word and the tools' words go in as they are, so the word must
// need no quoting in a shell. With no tools the line ends after the word.
std::string signin_command(std::string_view word, std::span<const SubscriptionTool> tools) {
  std::string line = quote::sh_quote(host_call::kAgentProgram) + " signin " + std::string(word);
  for (const auto tool : tools) line += " " + std::string(host_vocabulary::word(tool));
  return line;
}

base::Result<json::Value, std::string> last_line(std::string_view output) {
  // The views below point into this copy, so it has to outlive the loop.
  const std::string text = base::utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    // The last line, without its LF and one CR before it (a last line without LF counts too).
    std::string_view line = rest;
    if (line.ends_with('\n')) line.remove_suffix(1);
    const auto feed = line.rfind('\n');
    const std::string_view whole = feed == std::string_view::npos ? line : line.substr(feed + 1);
    // Cuts the line just read off the end but keeps the LF before it, which the next pass strips.
    // For {"b":2} followed by two LFs, the first pass sees an empty line and leaves {"b":2} with
    // one LF; the second reads the object.
    rest = rest.substr(0, feed == std::string_view::npos ? 0 : feed + 1);
    std::string_view candidate = whole;
    if (candidate.ends_with('\r')) candidate.remove_suffix(1);
    if (base::trim(candidate).empty()) continue;
    auto value = json::parse_value(candidate);
    // A last line that doesn't parse ends the search, so an older line is never passed off as the
    // answer.
    if (!value) break;
    return std::move(*value);
  }
  return base::unexpected(std::string(kNotYet));
}

base::Result<json::Value, std::string> answer(std::string_view out, std::string_view err,
                                              std::optional<std::uint32_t> exit) {
  auto value = last_line(out);
  // Missing JSON wins over the exit code: an agent that prints only an error and exits with 2
  // still yields kNotYet. A missing exit code doesn't equal 0, so it falls through to the failures
  // below.
  if (!value || exit == 0u) return value;
  // A failing command's output is no answer, whatever its last line says.
  std::string_view lines = err;
  while (!lines.empty()) {
    const auto feed = lines.find('\n');
    // Without an LF, feed is npos and substr takes all that remains, so an unfinished last line is
    // read too.
    const std::string_view line = base::trim(lines.substr(0, feed));
    if (!line.empty()) return base::unexpected(base::utf8_lossy(base::take_chars(line, 300)));
    if (feed == std::string_view::npos) break;
    lines.remove_prefix(feed + 1);
  }
  if (exit)
    return base::unexpected("The sign-in command on your workstation exited with code " + std::to_string(*exit) + ".");
  return base::unexpected(std::string("The sign-in command on your workstation stopped without an exit code."));
}

bool allowed_link(std::string_view url, std::span<const std::string_view> domains) {
  auto parsed = platform::url::parse(url);
  if (!parsed || !parsed->host || parsed->scheme != "https") return false;
  // The URL parser leaves the port empty for https's own 443, so an explicit :443 passes while
  // :8443 is refused.
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->port) return false;
  const std::string& host = *parsed->host;  // lower case already
  for (const auto domain : domains) {
    if (host == domain) return true;
    // The dot keeps a domain from matching the tail of a longer name: a.sign.example is below
    // sign.example, notsign.example is not. The size test keeps the index from wrapping below
    // zero.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<std::string> screened(std::string line, std::span<const std::string_view> domains) {
  if (base::trim(line).empty()) return std::nullopt;
  auto value = json::parse_value(line);
  // Objects of other types, arrays, strings, numbers and booleans pass unchanged; only prompts
  // have their link checked.
  bool refuse = !value || value->is_null();
  if (!refuse && value->is_object()) {
    const auto type = value->find("type");
    if (type != value->end() && type->is_string() && type->get<std::string>() == "prompt") {
      const auto link = value->find("url");
      // A missing url, or one that isn't a string, becomes an empty link and is refused with the
      // others.
      const std::string url = link != value->end() && link->is_string() ? link->get<std::string>() : std::string();
      refuse = !allowed_link(url, domains);
    }
  }
  if (refuse) return std::string(kRefusedLink);
  return line;
}

base::Result<std::string, std::string> code_input(std::string_view code) {
  const std::string_view trimmed = base::trim(code);
  // Measured after trimming, in bytes, so blanks around a pasted code don't count towards the
  // limit. A line break inside would reach the sign-in's input as a second line.
  if (trimmed.empty() || trimmed.size() > kCodeLimit || trimmed.find_first_of("\r\n") != std::string_view::npos)
    return base::unexpected(std::string(kPasteCode));
  return std::string(trimmed) + "\n";
}

}  // namespace remote::sign_in
