#!/bin/sh
# Stops a terminal group: marks the group closed (so none of it starts again), stops every
# terminal recorded in its folder, then the group's root terminal itself.
# shellcheck disable=SC2034 # core and safe are read by the preamble's stop_one

@preamble@
install -d -m 700 "$HOME/.quarn/terminal-groups/@core@" || exit 1
: > "$HOME/.quarn/terminal-groups/@core@/.closed" || exit 1
for marker in "$HOME/.quarn/terminal-groups/@core@"/quarn-*; do
  [ -f "$marker" ] || continue
  core=${marker##*/}
  safe=$(cat "$marker")
  case "$core:$safe" in *[!a-zA-Z0-9_:-]*|*:) printf '%s\n' @invalid@ >&2; exit 1 ;; esac
  stop_one || exit 1
  rm -f "$marker" || exit 1
done
core=@core@
safe=@safe@
stop_one || exit 1
