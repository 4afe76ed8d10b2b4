#!/usr/bin/env bash
# The Windows executable under wine, started from real batch files in wine's
# cmd, so that the command line reaches it exactly as a user typed it.
#   tests/windows/suite.sh DUOSCAN.EXE VERSION
# Exits 0 when every case printed what it should (CR LF line ends included)
# and left the right errorlevel, 1 otherwise.
set -u
exe=$1
version=$2  # the project's, which the usage screen shows
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
# Making a wine prefix takes most of the suite's time: the caller may keep
# one (the test build keeps it in its build tree).
export WINEPREFIX="${WINEPREFIX:-$work/prefix}"
cp "$exe" "$work/duoscan.exe"
cd "$work" || exit 1

# Fixtures.
printf 'Hello again, and Hello again.\r\n' > letter.txt
printf 'xx' > e.txt
printf 'x' > o.txt
printf 'nothing' > none.txt
printf 'ab"cd ab"cd' > q.txt
printf 'a b" c' > esc.txt
printf 'a b a b' > blank.txt
printf 'line\r\nline\r\n\x1aafter\r\n' > crlf.bin
printf 'xx' > UPPER.TXT
printf 'a"b' > unq.txt
printf 'A\0A' > num.bin
printf 'x' > .hidden.txt
mkdir sub folder.txt
printf 'xx' > sub/One.txt
for i in $(seq 1 70); do printf 'xx' > "many$i.log"; done

failed=0

# Runs the lines of a batch file in wine's cmd; prints its output.
run_batch() {
    printf '@echo off\r\n' > case.bat
    printf '%s\r\n' "$@" >> case.bat
    wine cmd /c case.bat 2>/dev/null
}

# A batch line (or several), and what it must print, with LF for CR LF.
expect() {
    local name=$1 wanted=$2
    shift 2
    local got
    got=$(run_batch "$@"; printf .)
    got=${got%.}
    wanted=$(printf '%s' "$wanted" | sed 's/$/\r/'; printf .)
    wanted=${wanted%.}
    if [ "$got" != "$wanted" ]; then
        echo "FAILED: $name"
        echo "--- wanted"; printf '%s' "$wanted" | od -c | head -20
        echo "--- got"; printf '%s' "$got" | od -c | head -20
        failed=1
    else
        echo "ok: $name"
    fi
}

usage="$(sed "s/{NAME}/DUOSCAN/g; s/{TAG}/-win32/; s/{VERSION}/$version/" "$here/../usage.txt")[2]
"
even='ok, even number of search strings: 2 (1 pairs)'

expect "no argument: usage screen" "$usage" 'duoscan.exe' 'echo [%ERRORLEVEL%]'
expect "blanks and tabs only: usage screen" "$usage" "duoscan.exe  	  " 'echo [%ERRORLEVEL%]'
expect "quoted string with an inner blank" "letter.txt: $even
[0]
" 'duoscan.exe "Hello again" letter.txt' 'echo [%ERRORLEVEL%]'
expect "standard input redirected, binary" "stdin: $even
[0]
" 'duoscan.exe  "Hello again"  <  letter.txt' 'echo [%ERRORLEVEL%]'
expect "standard input from a pipe" "stdin: $even
[0]
" 'type letter.txt | duoscan.exe "Hello again"' 'echo [%ERRORLEVEL%]'
expect "unquoted string ends at a blank" "letter.txt: $even
" 'duoscan.exe Hello letter.txt'
expect "a quote inside a quoted string" "q.txt: $even
" 'duoscan.exe "ab"cd" q.txt'
expect "an escaped quote does not close" "esc.txt: odd number of search strings: 1
[1]
" 'duoscan.exe "a b\" c" esc.txt' 'echo [%ERRORLEVEL%]'
expect "an escaped blank without quotes" "blank.txt: $even
" 'duoscan.exe a\ b blank.txt'
expect "tabs separate file names" "e.txt: $even
o.txt: odd number of search strings: 1
[1]
" "duoscan.exe x	e.txt		o.txt" 'echo [%ERRORLEVEL%]'
expect "line ends and Ctrl-Z are data on standard input" "stdin: odd number of search strings: 3
stdin: odd number of search strings: 1
" 'duoscan.exe \n < crlf.bin' 'duoscan.exe @z < crlf.bin'
expect "an unquoted quote is data" "unq.txt: odd number of search strings: 1
" 'duoscan.exe a"b unq.txt'
expect "a line end written at the very end of the string" "stdin: $even
" 'duoscan.exe line\n < crlf.bin'
expect "bytes by number, modulo 256" "num.bin: odd number of search strings: 1
" 'duoscan.exe [0065][256][321] num.bin'
expect "a number without its bracket at the end" "Error: Missing ] in search string
" 'duoscan.exe [12'
expect "a lone quote" "Error: Missing end quote in search string
[2]
" 'duoscan.exe "' 'echo [%ERRORLEVEL%]'
expect "a quote closed only by an escaped one" "Error: Missing end quote in search string
" 'duoscan.exe "abc\" e.txt'
expect "a closing quote must be followed by a blank" "Error: Missing end quote in search string
" 'duoscan.exe "ab"cd'
expect "a quoted empty string" "Error: Missing search string
[2]
" 'duoscan.exe "" e.txt' 'echo [%ERRORLEVEL%]'
expect "notation errors" "Error: Command line ends after \\ in search string
Error: Character after @ isn't alphabetic in search string
Error: Missing ] in search string
Error: Character after [ isn't a digit in search string
" 'duoscan.exe ab\' 'duoscan.exe @1 e.txt' 'duoscan.exe [12x] e.txt' 'duoscan.exe [] e.txt'
expect "found names are lower-cased" "upper.txt: $even
" 'duoscan.exe x UPPER.*'
expect "prefixes end at a backslash, a slash or a colon" "sub\\one.txt: $even
sub/one.txt: $even
" 'duoscan.exe x sub\*.txt' 'duoscan.exe x sub/*.TXT'
expect "hidden files and directories never match" "Error: couldn't find any file matching file name '.hidden.txt'
Error: couldn't find any file matching file name 'folder.txt'
Error: couldn't find any files matching wild card file name 'nothing*.doc'
[2]
" 'duoscan.exe x .hidden.txt' 'duoscan.exe x folder.txt' 'duoscan.exe x nothing*.doc' 'echo [%ERRORLEVEL%]'
expect "an error on the third file keeps the first two verdicts" "e.txt: $even
o.txt: odd number of search strings: 1
Error: couldn't find any file matching file name 'missing.txt'
[2]
" 'duoscan.exe x e.txt o.txt missing.txt e.txt' 'echo [%ERRORLEVEL%]'
expect "errorlevels branch in batch files" "e.txt: $even
none.txt: search string not found
three
o.txt: odd number of search strings: 1
one
e.txt: $even
zero
" 'duoscan.exe x e.txt none.txt' 'if errorlevel 3 echo three' \
  'duoscan.exe x o.txt' 'if errorlevel 3 (echo three) else if errorlevel 1 echo one' \
  'duoscan.exe x e.txt' 'if errorlevel 1 (echo not zero) else echo zero'

names=$(for i in $(seq 1 63); do printf ' e.txt'; done)
all_even=$(for i in $(seq 1 63); do printf 'e.txt: %s\n' "$even"; done)
expect "63 file names are accepted" "$all_even
[0]
" "duoscan.exe x$names" 'echo [%ERRORLEVEL%]'
expect "64 file names are too many" "Error: Too many input files specified on the command line
[2]
" "duoscan.exe x$names e.txt" 'echo [%ERRORLEVEL%]'
printf '%1024s' '' | tr ' ' a > a1024.txt
long=$(printf 'a%.0s' $(seq 1 1024))
expect "a string of 1024 bytes is accepted" "a1024.txt: odd number of search strings: 1
" "duoscan.exe $long a1024.txt"
long="${long}a"
expect "a string of 1025 bytes is too long" "Error: The search string is too long, more than 1024 characters
" "duoscan.exe $long e.txt"

# Every one of 70 matches is scanned (in the order the system finds them).
got=$(run_batch 'duoscan.exe x many*.log' 'echo [%ERRORLEVEL%]' | tr -d '\r' | sort)
wanted=$( (for i in $(seq 1 70); do printf 'many%s.log: %s\n' "$i" "$even"; done; echo '[0]') | sort)
if [ "$got" = "$wanted" ]; then echo "ok: every match is scanned"; else echo "FAILED: every match is scanned"; failed=1; fi

exit $failed
