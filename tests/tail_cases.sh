# Shell functions for the shared table of raw command tails
# (tail_cases.txt), sourced by the batch-file suites.

tail_table=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tail_cases.txt

# Writes the table's fixtures into the folder $1, their names in upper case
# when $2 is "upper" (for a FAT image, where DOS finds them so).
make_tail_fixtures() {
    local dir=$1 case=${2:-lower} line name data
    while IFS= read -r line; do
        case $line in 'file | '*) ;; *) continue ;; esac
        line=${line#file | }
        name=${line%% | *}
        data=${line#* | }
        [ "$case" = upper ] && name=$(echo "$name" | tr a-z A-Z)
        perl -e 'binmode STDOUT; my $d = $ARGV[0]; $d =~ s/\\x([0-9a-fA-F]{2})/chr hex $1/ge;
                 print $d' "$data" > "$dir/$name"
    done < "$tail_table"
}

# Prints each case as two fields separated by the byte 1Fh: the tail, with
# its tabs, and the lines printed, each ended by a line feed.
tail_cases() {
    local line tail printed
    while IFS= read -r line; do
        case $line in '#'* | '' | 'file |'*) continue ;; esac
        tail=${line%% | *}
        printed=${line#* | }
        tail=${tail//<TAB>/$'\t'}
        printf '%s\x1f%s\n' "$tail" "${printed// \/ /$'\x1e'}"
    done < "$tail_table"
}

# The lines printed, from tail_cases' second field.
printed_lines() { printf '%s\n' "${1//$'\x1e'/$'\n'}"; }

# The errorlevel that goes with the lines printed.
status_of_lines() {
    case $1 in
        Error* | *$'\n'Error*) echo 2 ;;
        *"search string not found"*) echo 3 ;;
        *"odd number"*) echo 1 ;;
        *) echo 0 ;;
    esac
}
