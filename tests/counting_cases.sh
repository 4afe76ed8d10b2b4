# Shell functions for the shared counting table (counting_cases.txt),
# sourced by the suites that run it.

counting_table=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/counting_cases.txt

# The verdict text that follows "NAME: " for a count.
verdict_for() {
    if [ "$1" -eq 0 ]; then
        echo "search string not found"
    elif [ $(($1 % 2)) -eq 1 ]; then
        echo "odd number of search strings: $1"
    else
        echo "ok, even number of search strings: $1 ($(($1 / 2)) pairs)"
    fi
}

# Writes each case's fixture into the folder $1 and prints one line per
# case: the file name, the search string and the count, separated by tabs.
make_counting_fixtures() {
    local dir=$1 file search count data
    # The pieces are split into words but never matched against file names:
    # "a*7" or "[0]" would otherwise pick up files named a7 or 0 wherever the
    # suite runs.
    local -
    set -f
    while IFS='|' read -r file search count data; do
        case $file in '#'* | '') continue ;; esac
        file=$(echo $file)
        search=$(echo $search)
        count=$(echo $count)
        # shellcheck disable=SC2086  # the pieces are words
        perl -e 'binmode STDOUT; for (@ARGV) { my ($p, $n) = /^(.*?)(?:\*(\d+))?$/;
                 $p =~ s/\\x([0-9a-fA-F]{2})/chr hex $1/ge; print $p x ($n // 1) }' \
            $data > "$dir/$file"
        printf '%s\t%s\t%s\n' "$file" "$search" "$count"
    done < "$counting_table"
}
