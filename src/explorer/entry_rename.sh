#!/bin/sh
# Renames the checkout's entry `source` to `target`, after the statements that enter the checkout and set both
# (with `parent`, the target's folder): never over an existing entry, never into itself. One statement per line
# (sent as one line).
# shellcheck disable=SC2154 # source, target and parent are set by the statements before these

[ -e "$source" ] || [ -L "$source" ] || exit 5
@target_exists@ && exit 11
case "$target/" in "$source"/*) exit 14;; esac
mkdir -p -- "$parent" || exit 13
mv -n -- "$source" "$target" || exit 13
# mv -n may exit 0 when it declines; a source still there means the destination won the race.
[ -e "$source" ] || [ -L "$source" ] && exit 11
exit 0
