#!/bin/sh
# The tracked half of a branch diff: the checkout against its merge base with the base branch, cut at the part
# limit. A cut diff ends git with SIGPIPE (141), which is no failure. One statement per line (sent as one line).

status=$(mktemp) || exit 1
trap 'rm -f "$status"' EXIT
cd @dir@ || exit 1
{ git diff --no-color --no-ext-diff --merge-base @base@; echo $? > "$status"; } | head -c @limit@ || exit 1
code=$(cat "$status")
[ "$code" = 0 ] || [ "$code" = 141 ]
