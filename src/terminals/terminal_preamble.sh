#!/bin/sh
# What every terminal runtime script begins with: the private folders, the runtime lock on descriptor 9 (released
# before anything long runs), a scratch file for errors, and the functions the scripts share: `pc` runs the process
# supervisor, `get_record` reads the terminal's record (0 found, 2 not found, 1 failed), `stop_one` ends the
# terminal `$safe` / `$core` in tmux and under the supervisor.
# shellcheck disable=SC2154 # core and safe are set by the script that follows this preamble

quarn_umask=$(umask)
umask 077
install -d -m 700 "$HOME/.quarn" "$HOME/.quarn/terminal-groups" "$HOME/.quarn/terminal-stopped" || exit 1
exec 9>"$HOME/.quarn/terminal-runtime.lock" || exit 1
flock -x -w 10 9 || { printf '%s\n' @busy@ >&2; exit 1; }
errors=$(mktemp "$HOME/.quarn/terminal-error.XXXXXX") || exit 1
trap 'rm -f "$errors"' EXIT
trap 'exit 1' HUP INT TERM
umask "$quarn_umask"
pc() { timeout 20 @scrub@ @supervisor@ "$@" 9>&-; }
get_record() {
  record=$(pc get "$core" --json 2>"$errors")
  record_status=$?
  if [ "$record_status" -eq 0 ]; then cat "$errors" >&2; return 0; fi
  if { [ -n "$record" ] && printf '%s' "$record" | jq -e '.error.kind == "not_found"' >/dev/null 2>&1; } || { [ -s "$errors" ] && jq -e '.error.kind == "not_found"' "$errors" >/dev/null 2>&1; }; then return 2; fi
  printf '%s\n' "$record" >&2
  cat "$errors" >&2
  return 1
}
stop_one() {
  if command -v tmux >/dev/null 2>&1 && tmux has-session -t "=quarn-$safe" 2>/dev/null; then tmux kill-session -t "=quarn-$safe" 9>&- || return 1; fi
  if [ -x @supervisor@ ]; then
    if ! command -v jq >/dev/null 2>&1; then printf '%s\n' 'Terminal tools need jq. Wait for workstation tools to finish installing and try again.' >&2; return 1; fi
    get_record
    case $? in
      0) if printf '%s' "$record" | jq -e '.state == "live"' >/dev/null; then pc kill "$core" || return 1; fi
         pc rm "$core" || return 1 ;;
      2) ;;
      *) return 1 ;;
    esac
  fi
}
