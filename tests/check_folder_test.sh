#!/bin/sh
# The example script acts on each exit status as it says.
#   check_folder_test.sh SCRIPT DUOSCAN
script=$1
DUOSCAN=$2
export DUOSCAN
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/even" "$dir/odd" "$dir/none" "$dir/empty"
printf 'BEGIN x BEGIN' > "$dir/even/a.log"
printf 'BEGIN BEGIN BEGIN' > "$dir/odd/a.log"
printf 'BEGIN BEGIN' > "$dir/odd/b.log"
printf 'BEGIN BEGIN' > "$dir/none/a.log"
printf 'nothing' > "$dir/none/b.log"
printf 'nothing' > "$dir/even/notes.txt"

failed=0
expect() {  # folder, status, last line[, pattern]
    out=$(sh "$script" BEGIN "$dir/$1" ${4:+"$4"})
    status=$?
    last=$(printf '%s\n' "$out" | tail -n 1)
    if [ "$status" -ne "$2" ] || [ "$last" != "$3" ]; then
        echo "for $1: status $status, '$last'; wanted $2, '$3'"
        failed=1
    fi
}
expect even 3 "some file does not hold it at all"
expect even 0 "every file holds the string in pairs" '*.log'
expect odd 1 "some file holds it an odd number of times"
expect none 3 "some file does not hold it at all"
expect empty 2 "the folder could not be checked"
expect missing 2 "the folder could not be checked"
# The sample of the script's own header: the letter, not the script.
out=$(cd "$(dirname "$script")/.." && sh "$script" 'Hello again' examples '*.txt')
[ "$out" = "examples/letter.txt: ok, even number of search strings: 2 (1 pairs)
every file holds the string in pairs" ] || { echo "the header's sample printed: $out"; failed=1; }
exit $failed
