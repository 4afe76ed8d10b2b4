#!/bin/sh
# Checks the files of a folder for paired search strings and says what the
# result means, as a script that branches on duoscan's exit status would.
#
#   examples/check-folder.sh SEARCH_STRING FOLDER [PATTERN]
#
# PATTERN picks the files (a wildcard, '*' when left out): the sample letter
# beside this script, but not the script itself, is
#
#   examples/check-folder.sh 'Hello again' examples '*.txt'
#
# Runs the duoscan named by $DUOSCAN, else the one on the PATH, else the
# one the README's command built beside this script (build/duoscan).
# Exits with duoscan's own status.

if [ $# -ne 2 ] && [ $# -ne 3 ]; then
    echo "usage: $0 search_string folder [pattern]" >&2
    exit 2
fi

built=$(dirname "$0")/../build/duoscan
if [ -n "${DUOSCAN:-}" ]; then
    duoscan=$DUOSCAN
elif command -v duoscan > /dev/null 2>&1; then
    duoscan=duoscan
elif [ -x "$built" ]; then
    duoscan=$built
else
    echo "$0: no duoscan: install it, build it (see README.md), or name it in DUOSCAN=" >&2
    exit 2
fi

# The pattern is quoted so that duoscan expands it itself: any number of
# files, dot files left out.
"$duoscan" "$1" "$2/${3:-*}"
status=$?

case $status in
    0) echo "every file holds the string in pairs" ;;
    1) echo "some file holds it an odd number of times" ;;
    3) echo "some file does not hold it at all" ;;
    *) echo "the folder could not be checked" ;;
esac
exit $status
