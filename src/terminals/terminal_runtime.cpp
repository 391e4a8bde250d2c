#include "src/terminals/terminal_runtime.hpp"

#include <initializer_list>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"
#include "src/agent/quote.hpp"

namespace remote::terminal_runtime {

using quote::sh_quote;

namespace {

constexpr std::string_view kLogin = R"(exec "${SHELL:-/bin/bash}" -l)";
constexpr std::string_view kConf = "/etc/quarn/tmux.conf";
constexpr std::string_view kTmuxWithoutPlace = "env -u QUARN_DISCUSSION -u QUARN_PORT -u QUARN_PORT_RANGE tmux";
constexpr std::string_view kReleaseLock = R"(rm -f "$errors"; exec 9>&-; )";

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
  const std::string target = "'=quarn-" + safe + "'";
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
  return "if [ -f " + conf + " ]; then " + tmux + " -f " + conf + " " + fresh + " \\; source-file " + conf +
         " 9>&- || exit 1; else " + tmux + " " + fresh + " 9>&- || exit 1; fi";
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 40)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += kept ? c : '-';
  }
  return out;
}

std::string core_name(std::string_view name) {
  return "quarn-" + platform::base::hex_encode(platform::crypto::sha256(name).substr(0, 12));
}

std::string preamble() {
  const std::string supervisor(kSupervisor);
  return join({
             "quarn_umask=$(umask)",
             "umask 077",
             R"(install -d -m 700 "$HOME/.quarn" "$HOME/.quarn/terminal-groups" "$HOME/.quarn/terminal-stopped" || exit 1)",
             R"(exec 9>"$HOME/.quarn/terminal-runtime.lock" || exit 1)",
             "flock -x -w 10 9 || { printf '%s\\n' '" + s(kBusyText) + "' >&2; exit 1; }",
             R"(errors=$(mktemp "$HOME/.quarn/terminal-error.XXXXXX") || exit 1)",
             R"(trap 'rm -f "$errors"' EXIT)",
             "trap 'exit 1' HUP INT TERM",
             R"(umask "$quarn_umask")",
             "pc() { timeout 20 " + s(kScrub) + " " + supervisor + " \"$@\" 9>&-; }",
             "get_record() {",
             R"(record=$(pc get "$core" --json 2>"$errors"))",
             "record_status=$?",
             R"(if [ "$record_status" -eq 0 ]; then cat "$errors" >&2; return 0; fi)",
             R"(if { [ -n "$record" ] && printf '%s' "$record" | jq -e '.error.kind == "not_found"' >/dev/null 2>&1; } || { [ -s "$errors" ] && jq -e '.error.kind == "not_found"' "$errors" >/dev/null 2>&1; }; then return 2; fi)",
             R"(printf '%s\n' "$record" >&2)",
             R"(cat "$errors" >&2)",
             "return 1",
             "}",
             "stop_one() {",
             R"(if command -v tmux >/dev/null 2>&1 && tmux has-session -t "=quarn-$safe" 2>/dev/null; then tmux kill-session -t "=quarn-$safe" 9>&- || return 1; fi)",
             "if [ -x " + supervisor + " ]; then",
             "if ! command -v jq >/dev/null 2>&1; then printf '%s\\n' 'Terminal tools need jq. Wait for workstation "
             "tools to finish installing and try again.' >&2; return 1; fi",
             "get_record",
             "case $? in",
             R"(0) if printf '%s' "$record" | jq -e '.state == "live"' >/dev/null; then pc kill "$core" || return 1; fi)",
             R"(pc rm "$core" || return 1 ;;)",
             "2) ;;",
             "*) return 1 ;;",
             "esac",
             "fi",
             "}",
         }) +
         "\n";
}

std::string grouped_terminal_command(const ids::TmuxName& name, const ids::TmuxName& root,
                                     const std::optional<terminal_place::TerminalPlace>& place,
                                     const std::optional<terminal_launch::TerminalLaunch>& launch, bool reopen) {
  const std::string safe = safe_name(name.view());
  const std::string core = core_name(name.view());
  const std::string group = core_name(root.view());
  const std::string prefix = place ? place->shell_prefix() : "";
  const std::string supervisor(kSupervisor);
  const std::string stopped = "\"$HOME/.quarn/terminal-stopped/" + core + "\"";
  const std::string group_dir = "\"$HOME/.quarn/terminal-groups/" + group + "\"";
  const std::string closed = "\"$HOME/.quarn/terminal-groups/" + group + "/.closed\"";
  const std::string worker = sh_quote(
      prefix + R"(umask "$QUARN_TERMINAL_UMASK" && unset QUARN_TERMINAL_UMASK && export QUARN_TERMINAL=1 || exit 1; )" +
      run_text(launch));
  const std::string fallback =
      launch ? "printf '%s\\n' '" + s(kUnavailableText) + "' >&2; exit 1" : "export QUARN_TERMINAL=1; " + s(kLogin);

  std::vector<std::string> lines = {prefix + "true || exit 1", preamble(), "core=" + core};
  if (reopen) {
    lines.push_back("rm -f " + stopped + " " + closed);
  } else {
    lines.push_back("if [ -e " + stopped + " ] || [ -e " + closed + " ]; then");
    lines.push_back("printf '%s\\n' '" + s(kClosedText) + "' >&2");
    lines.push_back("exit " + std::to_string(kClosedExit));
    lines.push_back("fi");
  }
  for (
      std::string line : {
          "install -d -m 700 " + group_dir + " || exit 1",
          "printf '%s\\n' '" + safe + "' > \"$HOME/.quarn/terminal-groups/" + group + "/" + core + "\" || exit 1",
          "if command -v tmux >/dev/null 2>&1 && tmux has-session -t '=quarn-" + safe + "' 2>/dev/null; then",
          s(kReleaseLock) + tmux_attach(safe),
          s("fi"),
          "if [ -x " + supervisor + " ] && [ -f " + s(kAttacher) +
              " ] && command -v jq >/dev/null 2>&1 && [ -x /usr/bin/python3 ]; then",
          "worker=" + worker,
          s("create=no"),
          s("get_record"),
          s("case $? in"),
          s(R"(0) if printf '%s' "$record" | jq -e '.state == "finished"' >/dev/null; then)"),
          R"(printf '\033[90m)" + s(kNoticeText) + R"(\033[0m\n')",
          "pc rm " + core + " || exit 1",
          s("create=yes"),
          s(R"(elif ! printf '%s' "$record" | jq -e '.state == "live"' >/dev/null; then)"),
          s("printf '%s\\n' 'Terminal state is unavailable. Try again.' >&2; exit 1"),
          s("fi ;;"),
          s("2) create=yes ;;"),
          s("*) exit 1 ;;"),
          s("esac"),
          s(R"(if [ "$create" = yes ]; then)"),
          "pc run --bg --no-parent --no-notify --name " + core + " --label quarn_root=" + group +
              R"( /usr/bin/env "QUARN_TERMINAL_UMASK=$quarn_umask" "XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$HOME/.config}" "QUARN_BRIDGE=${QUARN_BRIDGE:-}" "SHELL=${SHELL:-/bin/bash}" TERM=xterm-256color /bin/sh -lc "$worker" || exit 1)",
          s("fi"),
          s(R"(rm -f "$errors")"),
          s("exec 9>&-"),
          "exec " + s(kScrub) + " /usr/bin/python3 " + s(kAttacher) + " " + core,
          s("fi"),
          s("if command -v tmux >/dev/null 2>&1; then"),
          tmux_new(safe, place, launch),
          s(kReleaseLock) + tmux_attach(safe),
          "else " + s(kReleaseLock) + fallback + "; fi",
      })
    lines.push_back(std::move(line));
  return join(lines);
}

std::string stop_script(const ids::TmuxName& name, bool group) {
  const std::string core = core_name(name.view());
  const std::string qsafe = sh_quote(safe_name(name.view()));
  if (!group) {
    return join({
        preamble(),
        "core=" + core,
        "safe=" + qsafe,
        R"(: > "$HOME/.quarn/terminal-stopped/$core" || exit 1)",
        "stop_one",
    });
  }
  const std::string dir = "\"$HOME/.quarn/terminal-groups/" + core + "\"";
  return join({
      preamble(),
      "install -d -m 700 " + dir + " || exit 1",
      ": > \"$HOME/.quarn/terminal-groups/" + core + "/.closed\" || exit 1",
      "for marker in " + dir + "/quarn-*; do",
      R"([ -f "$marker" ] || continue)",
      "core=${marker##*/}",
      R"(safe=$(cat "$marker"))",
      "case \"$core:$safe\" in *[!a-zA-Z0-9_:-]*|*:) printf '%s\\n' '" + s(kInvalidGroupText) + "' >&2; exit 1 ;; esac",
      "stop_one || exit 1",
      R"(rm -f "$marker" || exit 1)",
      "done",
      "core=" + core,
      "safe=" + qsafe,
      "stop_one || exit 1",
  });
}

}  // namespace remote::terminal_runtime
