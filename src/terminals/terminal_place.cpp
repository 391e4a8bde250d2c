/*
 * Turns a place read from JSON into shell text in two shapes: a chain of cd and exports that a
 * script can start with, and separate NAME=value strings for a caller that sets the environment in
 * another way. The chain is built from the same strings, so a new variable reaches both.
 */
#include "src/terminals/terminal_place.hpp"

#include "platform/json/fields.hpp"
#include "src/agent/agent_script.hpp"
#include "src/agent/quote.hpp"

namespace remote::terminal_place {

namespace json = platform::json;

namespace {

constexpr auto kPortFields = json::fields<WorktreePorts>("WorktreePorts", json::agent,  //
                                                         json::required("first", &WorktreePorts::first),
                                                         json::required("last", &WorktreePorts::last));

constexpr auto kPlaceFields = json::fields<TerminalPlace>(
    "TerminalPlace", json::agent,  //
    json::required("project", &TerminalPlace::project), json::optional("worktree", &TerminalPlace::worktree),
    json::optional("path", &TerminalPlace::path), json::optional("ports", &TerminalPlace::ports),
    json::optional("discussion", &TerminalPlace::discussion));

}  // namespace

std::string TerminalPlace::directory() const {
  // Quoted whole, so the shell expands nothing in an explicit folder.
  if (path) return quote::sh_quote(path->view());
  if (worktree) return agent_script::worktree_dir(project, *worktree);
  return agent_script::project_dir(project);
}

std::vector<std::string> TerminalPlace::variables() const {
  std::vector<std::string> out;
  // The strings are raw here; quoting is left to the code that puts them into a command.
  if (discussion) out.push_back("QUARN_DISCUSSION=" + discussion->text());
  // Equal ends are a valid range of one port: 3000 and 3000 give 3000-3000.
  if (ports && ports->first <= ports->last) {
    out.push_back("QUARN_PORT=" + std::to_string(ports->first));
    out.push_back("QUARN_PORT_RANGE=" + std::to_string(ports->first) + "-" + std::to_string(ports->last));
  }
  return out;
}

std::string TerminalPlace::shell_prefix() const {
  // With && between the steps, a failed cd keeps what is chained after it from running in the
  // wrong folder.
  std::string out = "cd " + directory() + " && ";
  for (const auto& v : variables()) out += "export " + quote::sh_quote(v) + " && ";
  return out;
}

json::Read<WorktreePorts> read_json(const json::Node& n, json::As<WorktreePorts>) {
  return json::read_record(n, kPortFields);
}

json::Read<TerminalPlace> read_json(const json::Node& n, json::As<TerminalPlace>) {
  return json::read_record(n, kPlaceFields);
}

}  // namespace remote::terminal_place
