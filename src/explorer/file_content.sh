#!/bin/sh
# One file of the checkout, after the read prefix: its size on a line, then its bytes when it is within the limit
# of its kind. A path that resolves outside the checkout exits 6. One statement per line (sent as one line).

target=$(realpath -e -- @path@ 2>/dev/null) || exit 5
root=$(pwd -P)
case "$target" in "$root"/*) ;; *) exit 6;; esac
[ -f "$target" ] || exit 5
# Opened once, then judged, sized and read through the descriptor: a folder of the path swapped for a link after
# the check above sends the open elsewhere, and that is what the second check sees. `command` keeps a failed open
# from ending the shell before its exit code.
{ command exec 3< "$target"; } 2>/dev/null || exit 7
opened=$(readlink /proc/self/fd/3) || exit 7
case "$opened" in "$root"/*) ;; *) exit 6;; esac
[ -f /proc/self/fd/3 ] || exit 5
size=$(stat -L -c %s /proc/self/fd/3) || exit 7
printf '%s\n' "$size"
# shellcheck disable=SC2170 # the limit is a number the core puts in
if [ "$size" -le @limit@ ]; then head -c @limit@ <&3 || exit 7; fi
