/*
 * Writes the shell scripts that start, join and stop terminals, by filling fragments made here
 * into script templates. A terminal's name yields two forms that the scripts use side by side: one
 * for the tmux session and a hashed one for records and marker files. Fragments end up inside
 * other fragments, so a text meant for a later shell has to be quoted once at the point where it
 * goes into the outer one.
 */
#include "src/terminals/terminal_runtime.hpp"

#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"
#include "src/agent/quote.hpp"
#include "src/agent/shell_script.hpp"
#include "src/terminals/terminal_group_stop.sh.hpp"
#include "src/terminals/terminal_preamble.sh.hpp"
#include "src/terminals/terminal_start.sh.hpp"

namespace remote::terminal_runtime {

using quote::sh_quote;
using shell_script::Value;

namespace {

constexpr std::string_view kLogin = R"(exec "${SHELL:-/bin/bash}" -l)";
constexpr std::string_view kConf = "/etc/quarn/tmux.conf";
constexpr std::string_view kTmuxWithoutPlace = "env -u QUARN_DISCUSSION -u QUARN_PORT -u QUARN_PORT_RANGE tmux";

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string s(std::string_view v) { return std::string(v); }

// The terminal's program: a login shell, or the agent loop that falls back to one.
std::string run_text(const std::optional<terminal_launch::TerminalLaunch>& launch) {
  if (!launch) return s(kLogin);
  // The else branch still sees the agent's status in $?. After a failure an empty line runs the
  // agent again, while other text or the end of input leaves the loop; an agent that exits with 0
  // leaves it at once. Each way out leads to the login shell on the last line.
  return join({
      "while :; do",
      "if " + launch->command_line() + "; then break; else",
      R"(printf '\nAgent exited with status %s. Press Enter to retry or type shell to open a plain shell.\n' "$?" >&2)",
      "fi",
      R"(IFS= read -r terminal_choice && [ -z "$terminal_choice" ] || break)",
      "done",
      s(kLogin),
  });
}

std::string tmux_attach(const std::string& safe) {
  // The leading = makes tmux match the whole session name; without it quarn-web could also find
  // quarn-web_2.
  const std::string target = "'=quarn-" + safe + "'";
  // tmux reads the -f file only when it starts its server, so source-file applies the settings to
  // a server that runs already. The escaped semicolon reaches tmux as its own command separator.
  const std::string conf(kConf);
  return "if [ -f " + conf + " ]; then exec tmux -f " + conf + " attach-session -t " + target + " \\; source-file " +
         conf + "; else exec tmux attach-session -t " + target + "; fi";
}

std::string tmux_new(const std::string& safe, const std::optional<terminal_place::TerminalPlace>& place,
                     const std::optional<terminal_launch::TerminalLaunch>& launch) {
  std::string tmux_place;
  if (place) {
    tmux_place = " -c " + place->directory();
    for (const auto& v : place->variables()) tmux_place += " -e " + sh_quote(v);
  }
  const std::string tmux_cmd = launch ? " " + sh_quote(run_text(launch)) : "";
  const std::string fresh = "new-session -d -s 'quarn-" + safe + "'" + tmux_place + " -e QUARN_TERMINAL=1" + tmux_cmd;
  const std::string conf(kConf);
  // The server that this call may start keeps its caller's environment for every later session: the place's own
  // variables go to this session through -e only, so a terminal without them doesn't inherit another's.
  const std::string tmux(kTmuxWithoutPlace);
  // Descriptor 9 holds the runtime lock. It is closed for tmux, because a server started by this
  // call would inherit it and keep the lock for as long as it lives.
  return "if [ -f " + conf + " ]; then " + tmux + " -f " + conf + " " + fresh + " \\; source-file " + conf +
         " 9>&- || exit 1; else " + tmux + " " + fresh + " 9>&- || exit 1; fi";
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::string out;
  // Works on bytes: a character of two UTF-8 bytes becomes two dashes and counts twice towards the
  // 40.
  for (char c : name.substr(0, 40)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += kept ? c : '-';
  }
  return out;
}

std::string core_name(std::string_view name) {
  // Hashes the full name, so differences that safe_name cuts off or turns into dashes still count.
  return "quarn-" + platform::base::hex_encode(platform::crypto::sha256(name).substr(0, 12));
}

std::string preamble() {
  // A word is quoted as it goes in, while composed text goes in as it stands and must already be
  // valid shell.
  return shell_script::lines(embedded_scripts::terminal_preamble, {{"busy", Value::word(kBusyText)},
                                                                   {"scrub", Value::composed(s(kScrub))},
                                                                   {"supervisor", Value::composed(s(kSupervisor))}}) +
         "\n";
}

std::string grouped_terminal_command(const ids::TmuxName& name, const ids::TmuxName& root,
                                     const std::optional<terminal_place::TerminalPlace>& place,
                                     const std::optional<terminal_launch::TerminalLaunch>& launch, bool reopen) {
  const std::string safe = safe_name(name.view());
  const std::string core = core_name(name.view());
  const std::string group = core_name(root.view());
  const std::string prefix = place ? place->shell_prefix() : "";
  const std::string stopped = "\"$HOME/.quarn/terminal-stopped/" + core + "\"";
  const std::string closed = "\"$HOME/.quarn/terminal-groups/" + group + "/.closed\"";
  // The worker runs in a shell of its own under the supervisor, so it repeats the prefix. The `||
  // exit 1` covers the whole && chain, from the prefix's cd to the last export, so the program
  // doesn't start in a wrong folder or with a wrong umask. The variable that brings the umask is
  // unset before the program runs.
  const std::string worker = sh_quote(
      prefix + R"(umask "$QUARN_TERMINAL_UMASK" && unset QUARN_TERMINAL_UMASK && export QUARN_TERMINAL=1 || exit 1; )" +
      run_text(launch));
  // Used when neither the supervisor's tools nor tmux are there: an agent terminal reports this
  // and fails, a plain one still becomes a login shell.
  const std::string fallback = launch ? "printf '%s\\n' " + sh_quote(kUnavailableText) + " >&2; exit 1"
                                      : "export QUARN_TERMINAL=1; " + s(kLogin);
  // Reopening removes both marks, because either of them alone would end the script.
  const std::string opening =
      reopen ? "rm -f " + stopped + " " + closed
             : join({"if [ -e " + stopped + " ] || [ -e " + closed + " ]; then",
                     "printf '%s\\n' " + sh_quote(kClosedText) + " >&2", "exit " + std::to_string(kClosedExit), "fi"});
  return shell_script::lines(embedded_scripts::terminal_start,
                             {{"prefix", Value::composed(prefix)},
                              {"preamble", Value::composed(preamble())},
                              {"core", Value::composed(core)},
                              {"group", Value::composed(group)},
                              {"safe", Value::inside_quotes(safe)},
                              {"opening", Value::composed(opening)},
                              {"attach", Value::composed(tmux_attach(safe))},
                              {"supervisor", Value::composed(s(kSupervisor))},
                              {"attacher", Value::composed(s(kAttacher))},
                              {"worker", Value::composed(worker)},
                              {"notice", Value::inside_quotes(kNoticeText)},
                              {"scrub", Value::composed(s(kScrub))},
                              {"tmux_new", Value::composed(tmux_new(safe, place, launch))},
                              {"fallback", Value::composed(fallback)}});
}

std::string stop_script(const ids::TmuxName& name, bool group) {
  const std::string core = core_name(name.view());
  const std::string qsafe = sh_quote(safe_name(name.view()));
  if (!group) {
    // The mark is written before stop_one, so a later terminal command without reopen finds it and
    // doesn't start the terminal again. stop_one comes last, and its status becomes the script's.
    return join({
        preamble(),
        "core=" + core,
        "safe=" + qsafe,
        R"(: > "$HOME/.quarn/terminal-stopped/$core" || exit 1)",
        "stop_one",
    });
  }
  // Passes the unquoted safe name, since Value::word adds the quotes; qsafe would end up quoted
  // twice.
  return shell_script::lines(embedded_scripts::terminal_group_stop, {{"preamble", Value::composed(preamble())},
                                                                     {"core", Value::composed(core)},
                                                                     {"safe", Value::word(safe_name(name.view()))},
                                                                     {"invalid", Value::word(kInvalidGroupText)}});
}

}  // namespace remote::terminal_runtime
