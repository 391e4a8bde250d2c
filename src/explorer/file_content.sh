#!/bin/sh
# One file of the checkout, after the read prefix: its size on a line, then its bytes when it is within the limit
# of its kind. A path that resolves outside the checkout exits 6. One statement per line (sent as one line).

target=$(realpath -e -- @path@ 2>/dev/null) || exit 5
root=$(pwd -P)
case "$target" in "$root"/*) ;; *) exit 6;; esac
[ -f "$target" ] || exit 5
size=$(stat -c %s -- "$target") || exit 7
printf '%s\n' "$size"
# shellcheck disable=SC2170 # the limit is a number the core puts in
if [ "$size" -le @limit@ ]; then head -c @limit@ -- "$target" || exit 7; fi
