#!/bin/sh
# Checks every file of a folder for paired search strings and says what the
# result means, as a script that branches on duoscan's exit status would.
#
#   examples/check-folder.sh SEARCH_STRING FOLDER
#
# Runs the duoscan found on the PATH, or the one named by $DUOSCAN.
# Exits with duoscan's own status.

duoscan=${DUOSCAN:-duoscan}

if [ $# -ne 2 ]; then
    echo "usage: $0 search_string folder" >&2
    exit 2
fi

# The pattern is quoted so that duoscan expands it itself: any number of
# files, dot files left out.
"$duoscan" "$1" "$2/*"
status=$?

case $status in
    0) echo "every file holds the string in pairs" ;;
    1) echo "some file holds it an odd number of times" ;;
    3) echo "some file does not hold it at all" ;;
    *) echo "the folder could not be checked" ;;
esac
exit $status
