#!/bin/sh
# Creates or joins a terminal, after its place's prefix: the closed check (or, on reopen, the marks cleared), the
# terminal's record in its group's folder, then the first of: its live tmux session; the process supervisor (a new
# worker when the record is gone or finished) and the attacher; a new tmux session; a plain fallback. The preamble
# holds descriptor 9, released before the terminal runs.
# shellcheck disable=SC2154 # record, errors and quarn_umask are set by the preamble
# shellcheck disable=SC2034 # core is read by the preamble's get_record

@prefix@true || exit 1
@preamble@
core=@core@
@opening@
install -d -m 700 "$HOME/.quarn/terminal-groups/@group@" || exit 1
printf '%s\n' '@safe@' > "$HOME/.quarn/terminal-groups/@group@/@core@" || exit 1
if command -v tmux >/dev/null 2>&1 && tmux has-session -t '=quarn-@safe@' 2>/dev/null; then
  rm -f "$errors"; exec 9>&-; @attach@
fi
if [ -x @supervisor@ ] && [ -f @attacher@ ] && command -v jq >/dev/null 2>&1 && [ -x /usr/bin/python3 ]; then
  worker=@worker@
  create=no
  get_record
  case $? in
    0) if printf '%s' "$record" | jq -e '.state == "finished"' >/dev/null; then
         printf '\033[90m@notice@\033[0m\n'
         pc rm @core@ || exit 1
         create=yes
       elif ! printf '%s' "$record" | jq -e '.state == "live"' >/dev/null; then
         printf '%s\n' 'Terminal state is unavailable. Try again.' >&2; exit 1
       fi ;;
    2) create=yes ;;
    *) exit 1 ;;
  esac
  if [ "$create" = yes ]; then
    pc run --bg --no-parent --no-notify --name @core@ --label quarn_root=@group@ /usr/bin/env "QUARN_TERMINAL_UMASK=$quarn_umask" "XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$HOME/.config}" "QUARN_BRIDGE=${QUARN_BRIDGE:-}" "SHELL=${SHELL:-/bin/bash}" TERM=xterm-256color /bin/sh -lc "$worker" || exit 1
  fi
  rm -f "$errors"
  exec 9>&-
  exec @scrub@ /usr/bin/python3 @attacher@ @core@
fi
if command -v tmux >/dev/null 2>&1; then
  @tmux_new@
  rm -f "$errors"; exec 9>&-; @attach@
else rm -f "$errors"; exec 9>&-; @fallback@; fi
