/*
 * Builds the shell line that starts a coding agent, from a record read strictly out of JSON. The
 * mode becomes fixed flags chosen per agent, the ids are quoted, and the prompt travels as base64
 * inside a command substitution. Each agent takes its options in its own order and spelling, so a
 * change for one belongs in its own case.
 */
#include "src/terminals/terminal_launch.hpp"

#include "platform/base/encoding.hpp"
#include "platform/json/fields.hpp"
#include "src/agent/quote.hpp"

namespace remote::terminal_launch {

namespace json = platform::json;
using host_vocabulary::Mode;
using ids::Agent;
using quote::sh_quote;

namespace {

constexpr auto kFields = json::fields<TerminalLaunch>(
    "TerminalLaunch", json::agent,  //
    json::required("agent", &TerminalLaunch::agent), json::optional("session", &TerminalLaunch::session),
    json::optional("model", &TerminalLaunch::model), json::required("mode", &TerminalLaunch::mode),
    json::optional("prompt", &TerminalLaunch::prompt));

std::string_view mode_flags(Agent agent, Mode mode) {
  switch (agent) {
    case Agent::claude:
      switch (mode) {
        case Mode::skip_permissions:
          return "--dangerously-skip-permissions";
        case Mode::ask_first:
          return "--permission-mode acceptEdits";
        case Mode::supervised:
          return "--permission-mode default";
      }
      break;
    case Agent::codex:
      switch (mode) {
        case Mode::skip_permissions:
          return "--dangerously-bypass-approvals-and-sandbox";
        case Mode::ask_first:
          return "--sandbox workspace-write --ask-for-approval on-request";
        case Mode::supervised:
          return "--sandbox read-only --ask-for-approval on-request";
      }
      break;
    case Agent::opencode:
      return mode == Mode::skip_permissions ? "--auto" : "";
  }
  return "";
}

// Skipping empty words avoids stray spaces: opencode in ask_first mode has no flags and gives just
// "opencode".
void add(std::string& line, std::string_view word) {
  if (word.empty()) return;
  if (!line.empty()) line += ' ';
  line += word;
}

}  // namespace

std::string prompt_word(const ids::AgentPrompt& prompt) {
  // The outer double quotes stop the shell from splitting or globbing the decoded text, and the
  // result of a substitution isn't expanded again. The prompt "hi" travels as 'aGk='.
  return "\"$(printf %s " + sh_quote(platform::base::base64_encode(prompt.view())) + " | base64 -d)\"";
}

std::string TerminalLaunch::command_line() const {
  std::string line;
  const auto flags = mode_flags(agent, mode);
  switch (agent) {
    case Agent::claude:
      add(line, "claude");
      add(line, flags);
      if (session) add(line, "--resume " + sh_quote(session->view()));
      if (model) add(line, "--model " + sh_quote(model->view()));
      // The bare -- ends the options, so a prompt that begins with a dash isn't read as one.
      if (prompt) add(line, "-- " + prompt_word(*prompt));
      break;
    case Agent::codex:
      add(line, "codex");
      add(line, flags);
      if (model) add(line, "--model " + sh_quote(model->view()));
      // resume is a subcommand of codex, so it comes after the general options and before the
      // prompt.
      if (session) add(line, "resume " + sh_quote(session->view()));
      if (prompt) add(line, "-- " + prompt_word(*prompt));
      break;
    case Agent::opencode:
      add(line, "opencode");
      add(line, flags);
      if (session) add(line, "--session " + sh_quote(session->view()));
      if (model) add(line, "--model " + sh_quote("quarn/" + model->text()));
      if (prompt) add(line, "--prompt=" + prompt_word(*prompt));
      break;
  }
  return line;
}

json::Read<TerminalLaunch> read_json(const json::Node& n, json::As<TerminalLaunch>) {
  return json::read_record(n, kFields);
}

}  // namespace remote::terminal_launch
