#!/bin/sh
# One file of the checkout, after the read prefix: its size on a line, then its bytes when it is within the limit
# of its kind. A path that resolves outside the checkout exits 6. One statement per line (sent as one line).
# Each program started here costs milliseconds on a workstation: the usual read (a regular file) starts `stat` and
# `head` only, and the path is resolved by `realpath` only to tell why a path can't be read.

# The physical path of the checkout without a subshell: `cd -P` sets PWD to it.
cd -P . || exit 3
root=$PWD
if [ ! -f @path@ ]; then target=$(realpath -e -- @path@ 2>/dev/null) || exit 5; case "$target" in "$root"/*) exit 5;; *) exit 6;; esac; fi
# Opened once, then judged, sized and read through the descriptor: whatever the path led to when it was opened,
# even through a folder swapped for a link after the check above, is the file the checks below see. `command` keeps
# a failed open from ending the shell before its exit code, which tells a file outside from an unreadable one.
{ command exec 3< @path@; } 2>/dev/null || { target=$(realpath -e -- @path@ 2>/dev/null) || exit 5; case "$target" in "$root"/*) exit 7;; *) exit 6;; esac; }
# One `stat` gives both the opened file's size (of standard input, the descriptor) and where its link in /proc
# leads: "SIZE|-", a line feed, "64|/proc/self/fd/3 -> PATH". No "|" comes before the first one the format writes.
info=$(LC_ALL=C QUOTING_STYLE=literal stat -c '%s|%N' - /proc/self/fd/3 <&3) || exit 7
opened=${info#*"|/proc/self/fd/3 -> "}
case "$opened" in "$root"/*) ;; *) exit 6;; esac
[ -f /proc/self/fd/3 ] || exit 5
size=${info%%"|"*}
printf '%s\n' "$size"
# shellcheck disable=SC2170 # the limit is a number the core puts in
if [ "$size" -le @limit@ ]; then head -c @limit@ <&3 || exit 7; fi
