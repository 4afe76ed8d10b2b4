#!/usr/bin/env bash
# The shared counting table on this build:
#   tests/counting_cases_test.sh DUOSCAN
set -u
exe=$(realpath "$1")
. "$(dirname "$0")/counting_cases.sh"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# Run from a folder with files that the table's pieces (a*7, [0]) would
# match as shell patterns: the fixtures must not change.
mkdir "$work/bait" && touch "$work/bait/0" "$work/bait/a7" && cd "$work/bait" || exit 1
failed=0
cases=0
while IFS=$'\t' read -r file search count; do
    cases=$((cases + 1))
    got=$(cd "$work" && "$exe" "$search" "$file")
    wanted="$file: $(verdict_for "$count")"
    if [ "$got" != "$wanted" ]; then
        echo "FAILED: $file: wanted '$wanted', got '$got'"
        failed=1
    fi
done < <(make_counting_fixtures "$work")
[ $cases -gt 0 ] || { echo "no counting case was run"; failed=1; }
[ $failed -eq 0 ] && echo "all $cases counting cases agree"
exit $failed
