#pragma once
// The coding agents' sign-in on a workstation, as words and lines: which agent (`SubscriptionTool`), the agent
// program's "signin" command lines, the last line of a one-shot answer, the screening of a running sign-in's lines
// (a "prompt" whose link is not https on a vendor's sign-in domain never reaches the interface), and the check of
// a pasted code. The running sign-ins and their channels are the runner's (src/runner).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_vocabulary.hpp"

namespace remote::sign_in {

enum class SubscriptionTool { claude_code, codex };

using host_vocabulary::read_json;
using host_vocabulary::to_json;

}  // namespace remote::sign_in

namespace remote::host_vocabulary {
template <>
struct WordList<sign_in::SubscriptionTool> {
  static constexpr std::array<std::string_view, 2> words = {"claude-code", "codex"};
};
}  // namespace remote::host_vocabulary

namespace remote::sign_in {

// The sign-in domains of the two agents' vendors that a prompt's link may point to (or below), in the order tried.
inline constexpr std::array<std::string_view, 5> kSignInDomains = {"claude.ai", "claude.com", "anthropic.com",
                                                                   "openai.com", "chatgpt.com"};

inline constexpr std::string_view kNotYet =
    "This workstation's agent can't sign coding agents in yet. It updates itself after 5 minutes without activity.";
inline constexpr std::string_view kRefusedLink =
    R"({"message":"The workstation sent a sign-in link that isn't on Anthropic's or OpenAI's sites, so QuarnOS won't open it.","type":"error"})";
inline constexpr std::string_view kPasteCode = "Paste the code the sign-in page shows.";
inline constexpr std::string_view kSignInEnded = "The sign-in ended. Start it again.";
inline constexpr std::size_t kCodeLimit = 512;

// The quoted agent program, "signin", the word and each tool's word, joined by single spaces.
std::string signin_command(std::string_view word, std::span<const SubscriptionTool> tools);

// The JSON value of the output's last non-blank line; kNotYet when there is none or it isn't one JSON value.
platform::base::Result<platform::json::Value, std::string> last_line(std::string_view output);

// A one-shot answer (status, sign-out): its last line's value; a command that failed (no exit code, or another
// than 0) is a failure with its first line of standard error, or its exit.
platform::base::Result<platform::json::Value, std::string> answer(std::string_view out, std::string_view err,
                                                                  std::optional<std::uint32_t> exit);

// Whether a prompt's link may be opened: an https URL with a host equal to one of `domains` or below one, without
// user name, password or port.
bool allowed_link(std::string_view url, std::span<const std::string_view> domains);

// What the interface receives for one line of a running sign-in: none for a blank line, the line as it came, or
// kRefusedLink in place of a line that isn't JSON, is null, or is a prompt with a link that isn't allowed.
std::optional<std::string> screened(std::string line, std::span<const std::string_view> domains);

// The trimmed code and one line feed, for the sign-in's input; kPasteCode when empty, too long or holding a line
// break.
platform::base::Result<std::string, std::string> code_input(std::string_view code);

}  // namespace remote::sign_in
