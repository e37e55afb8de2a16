#!/bin/sh
# manpage_test.sh - renders every man page of a folder with groff, all of
# its warnings on; a page that makes groff warn, or fail, fails the test.
#
#   manpage_test.sh GROFF FOLDER
#
# The pages are the files FOLDER/*.N for the sections 1 to 8.
set -u

groff=$1 folder=$2
failures=0
pages=0
for page in "$folder"/*.[1-8]; do
    [ -f "$page" ] || continue
    pages=$((pages + 1))
    if ! output=$("$groff" -man -Tutf8 -ww -z "$page" 2>&1) ||
        [ -n "$output" ]; then
        echo "FAIL: $page"
        printf '%s\n' "$output" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
done
if [ "$pages" -eq 0 ]; then
    echo "manpage_test: no man page in $folder"
    exit 1
fi
echo "manpage_test: $pages pages, $failures failures"
[ "$failures" -eq 0 ]
