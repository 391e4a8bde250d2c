#!/bin/sh
# Saves standard input over the checkout's file, after the statements that enter the checkout and set `target`
# and `parent`: only while the file still has the hash the editor read (checked under a lock and again just
# before the rename), through a scratch file beside it that keeps its permissions. Prints the saved file's hash.
# One statement per line (sent as one line).
# shellcheck disable=SC2154 # target and parent are set by the statements before these
# shellcheck disable=SC2034 # expected is read by the hash check the core puts in

expected=@expected@
# The lock lives in the member's own folder, where no other user can put anything. It is made without following a
# link and opened for reading, so nothing is ever written through it; the opened file must be the one its name
# holds (a link there opens another file). `command` keeps a failed open from ending the shell before its exit code.
locks="$HOME/.quarn/save-locks"
(umask 077 && mkdir -p -- "$locks") || exit 13
lock="$locks/$(printf '%s' "$target" | sha256sum | cut -c1-16).lock"
(set -C && : > "$lock") 2>/dev/null
command exec 9< "$lock" || exit 13
if [ ! -f /proc/self/fd/9 ] || [ "$(stat -L -c %d:%i /proc/self/fd/9)" != "$(stat -c %d:%i -- "$lock")" ]; then printf 'the save lock %s is not a plain file\n' "$lock" >&2; exit 13; fi
flock -w 10 9 || exit 13
@check@
mkdir -p -- "$parent" || exit 13
scratch=$(mktemp "$parent/.quarn-save-XXXXXX") || exit 13
trap 'rm -f "$scratch"' EXIT
cat > "$scratch" || exit 13
if [ -f "$target" ]; then chmod --reference="$target" "$scratch"; else chmod 644 "$scratch"; fi || exit 13
# Again just before the rename: writers that take no lock are caught up to here.
@check@
mv -f -- "$scratch" "$target" || exit 13
trap - EXIT
sha256sum < "$target" | cut -d' ' -f1
