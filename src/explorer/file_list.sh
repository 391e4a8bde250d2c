#!/bin/sh
# The checkout's file list, after the read prefix has entered the checkout: the number of listed paths, then type,
# size and path of the first ones (the limit), each NUL-ended. One statement per line (sent as one line).

scratch=$(mktemp -d) || exit 8
trap 'rm -rf "$scratch"' EXIT
git ls-files -z --cached --others --exclude-standard > "$scratch/listing" || exit 8
git ls-files -z --others --ignored --exclude-standard -- .context >> "$scratch/listing" || exit 8
printf '%s\n' "$(tr -cd '\000' < "$scratch/listing" | wc -c)"
head -z -n @limit@ "$scratch/listing" | LC_ALL=C xargs -0 -r -n 500 stat -L --printf='%F\0%s\0%n\0' -- 2> "$scratch/errors"
status=$?
# stat may have left the checkout's folder through a link: back in it before judging.
cd @dir@ 2>/dev/null || exit 3
# xargs exits 123 when a stat failed: a path removed since the listing is no failure, anything else is.
if [ "$status" -ne 0 ]; then if [ "$status" -ne 123 ] || grep -qv 'No such file or directory' "$scratch/errors"; then head -c 300 "$scratch/errors" >&2; exit 9; fi; fi
