# The comparison of the batch-file suites (tests/windows, tests/msdos):
# what a case printed against what it must print, sourced by both.

# compare_printed NAME WANTED GOT: WANTED is written with LF for CR LF, GOT
# is what the program printed, CR LF line ends included. Says "ok: NAME",
# or "FAILED: NAME" and the lines that differ, and sets failed=1 then.
compare_printed() {
    local name=$1 wanted got=$3
    wanted=$(printf '%s' "$2" | sed 's/$/\r/'; printf .)
    wanted=${wanted%.}
    if [ "$got" != "$wanted" ]; then
        echo "FAILED: $name (- wanted, + got; a CR shows as \\r)"
        diff -u <(printf '%s' "$wanted" | sed 's/\r/\\r/g') <(printf '%s' "$got" | sed 's/\r/\\r/g') |
            tail -n +3 | head -40
        failed=1
    else
        echo "ok: $name"
    fi
}
