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
. "$here/../compare_printed.sh"
. "$here/../tail_cases.sh"
work=$(mktemp -d) || exit 1
# What cmd says on its error stream, kept apart from the cases' folder.
cmd_errors=$(mktemp) || exit 1
trap 'rm -rf "$work" "$cmd_errors"' EXIT
export WINEDEBUG=-all
# Making a wine prefix takes most of the suite's time: the caller may keep
# one (the test build keeps it in its build tree).
export WINEPREFIX="${WINEPREFIX:-$work/prefix}"
cp "$exe" "$work/duoscan.exe"
cd "$work" || exit 1

# Fixtures: the shared table's, and this suite's own.
make_tail_fixtures .
printf 'nothing' > none.txt
printf 'line\r\nline\r\n\x1aafter\r\n' > crlf.bin
printf 'xx' > UPPER.TXT
printf 'x' > .hidden.txt
mkdir sub folder.txt
printf 'xx' > sub/One.txt
for i in $(seq 1 70); do printf 'xx' > "many$i.log"; done
printf 'xx' > 'a b.txt'
mkdir 'my dir' quoted
printf 'x' > 'my dir/a b.txt'
printf 'x' > quoted/one.txt
printf 'xx' > 'quoted/two words.txt'
mkdir letters m
printf 'xx' > 'letters/café.txt'
printf 'x' > 'letters/日本語.txt'
# Lines of 89 bytes in UTF-8, so that the first 32 KiB block of output ends
# inside the seventh é of a line.
for i in $(seq -w 1 400); do printf 'xx' > "m/xéééééééééééééé-0$i.txt"; done

failed=0

# Runs the lines of a batch file in wine's cmd; prints its output.
run_batch() {
    printf '@echo off\r\n' > case.bat
    printf '%s\r\n' "$@" >> case.bat
    wine cmd /c case.bat 2>"$cmd_errors"
}

# A batch line (or several), and what it must print, with LF for CR LF.
expect() {
    local name=$1 wanted=$2
    shift 2
    local got
    got=$(run_batch "$@"; printf .)
    got=${got%.}
    # Once in a while wine's cmd cannot start a program on a loaded machine
    # (seen in CI runs, on lines that pass every other time): it says so on
    # its error stream ("Can't recognize ... as an internal or external
    # command") and sets errorlevel 9009, cmd's own "no such program", which
    # the program never returns, so no case expects either. Such a case runs
    # once more, and says so.
    if printf '%s' "$got" | grep -q '^\[9009\]' || grep -q "Can't recognize" "$cmd_errors"; then
        echo "note: $name: wine's cmd could not start a program; once more"
        got=$(run_batch "$@"; printf .)
        got=${got%.}
    fi
    compare_printed "$name" "$wanted" "$got"
}

usage="$(sed "s/{NAME}/DUOSCAN/g; s/{TAG}/-win32/; s/{VERSION}/$version/" "$here/../usage.txt")[2]
"
even='ok, even number of search strings: 2 (1 pairs)'

expect "no argument: usage screen" "$usage" 'duoscan.exe' 'echo [%ERRORLEVEL%]'
expect "blanks and tabs only: usage screen" "$usage" "duoscan.exe  	  " 'echo [%ERRORLEVEL%]'
expect "standard input redirected, binary" "stdin: $even
[0]
" 'duoscan.exe  "Hello again"  <  letter.txt' 'echo [%ERRORLEVEL%]'
expect "standard input from a pipe" "stdin: $even
[0]
" 'type letter.txt | duoscan.exe "Hello again"' 'echo [%ERRORLEVEL%]'
expect "line ends and Ctrl-Z are data on standard input" "stdin: odd number of search strings: 3
stdin: odd number of search strings: 1
" 'duoscan.exe \n < crlf.bin' 'duoscan.exe @z < crlf.bin'
expect "a line end written at the very end of the string" "stdin: $even
" 'duoscan.exe line\n < crlf.bin'
# The raw command tails of the shared table, in one batch file: each tail,
# then its errorlevel.
table_lines=()
table_wanted=
while IFS=$'\x1f' read -r tail printed; do
    lines=$(printed_lines "$printed")
    table_lines+=("duoscan.exe $tail" 'echo [%ERRORLEVEL%]')
    table_wanted+="$lines
[$(status_of_lines "$lines")]
"
done < <(tail_cases)
expect "the shared table of command tails" "$table_wanted" "${table_lines[@]}"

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

# A file name in double quotes: the quotes group blanks and are not part of
# the name, wildcards and an unclosed quote included.
expect "quoted names, with and without blanks" "e.txt: $even
a b.txt: $even
my dir\\a b.txt: odd number of search strings: 1
my dir\\a b.txt: odd number of search strings: 1
a b.txt: $even
[0]
" 'duoscan.exe x "e.txt"' 'duoscan.exe x "a b.txt"' 'duoscan.exe x "my dir\a b.txt"' \
  'duoscan.exe x "my dir"\*.txt' 'duoscan.exe x "a b.txt' 'echo [%ERRORLEVEL%]'
# The batch idiom that hands each file of a folder over in quotes.
got=$(run_batch 'for %%f in (quoted\*.txt) do duoscan.exe x "%%f"' | tr -d '\r' | sort)
wanted=$(printf '%s\n' "quoted\\one.txt: odd number of search strings: 1" "quoted\\two words.txt: $even" | sort)
if [ "$got" = "$wanted" ]; then
    echo "ok: for %%f in (...) do duoscan x \"%%f\""
else
    echo "FAILED: for %%f in (...) do duoscan x \"%%f\""
    diff <(echo "$wanted") <(echo "$got") | head -10
    failed=1
fi

# Names beyond ASCII, as Windows programs write them: to a file or a pipe
# in the console's code page (without a console, as here, the system's),
# byte for byte what dir /b writes, a name the code page cannot hold
# included; so find finds them (the batch file is read in the OEM code
# page, where 82h is an e with an acute accent) and for /f reads a name
# back that names the file. A console gets them through the wide console
# call, which wine's console shows in the terminal's UTF-8.
run_batch 'duoscan.exe x letters\*.txt > names.txt' 'dir /b letters\*.txt > dir.txt' > /dev/null
got=$(tr -d '\r' < names.txt | sed 's/^letters\\//; s/: .*//' | sort)
wanted=$(tr -d '\r' < dir.txt | sort)
if [ -n "$got" ] && [ "$got" = "$wanted" ]; then
    echo "ok: names in a file are written as dir /b writes them"
else
    echo "FAILED: names in a file are written as dir /b writes them"
    diff <(printf '%s\n' "$wanted" | od -c) <(printf '%s\n' "$got" | od -c) | head -10
    failed=1
fi
run_batch 'duoscan.exe x m\*.txt > names.txt' 'dir /b m\*.txt > dir.txt' > /dev/null
got=$(tr -d '\r' < names.txt | sed 's/^m\\//; s/: .*//' | sort)
wanted=$(tr -d '\r' < dir.txt | sort)
if [ "$(printf '%s\n' "$got" | wc -l)" = 400 ] && [ "$got" = "$wanted" ]; then
    echo "ok: a character cut by the end of a block of output is written whole"
else
    echo "FAILED: a character cut by the end of a block of output is written whole"
    diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$got") | head -6
    failed=1
fi
run_batch 'dir /b letters\*.txt > dir.txt' > /dev/null
accented=$(tr -d '\r' < dir.txt | grep -a '^caf')
expect "find and for /f read the names back" "letters\\$accented: $even
[0]
letters\\$accented: $even
" "duoscan.exe x letters\\caf*.txt | find \"caf"$'\x82'"\"" 'echo [%ERRORLEVEL%]' \
  'for /f "delims=:" %%n in ('"'"'duoscan.exe x letters\caf*.txt'"'"') do duoscan.exe x "%%n"'
if command -v script > /dev/null; then
    printf '@echo off\r\nduoscan.exe x letters\\*.txt\r\n' > console.bat
    shown=$(LANG=C.UTF-8 script -qfec 'wine cmd /c console.bat' /dev/null 2> /dev/null | tr -d '\r')
    if printf '%s' "$shown" | grep -qF "letters\\café.txt: $even" &&
        printf '%s' "$shown" | grep -qF "letters\\日本語.txt: odd number of search strings: 1"; then
        echo "ok: a console shows the names in their own letters"
    else
        echo "FAILED: a console shows the names in their own letters"
        printf '%s\n' "$shown" | grep -a letters | head -5
        failed=1
    fi
    # On a console set to UTF-8 a file gets every name, CJK ones included,
    # in UTF-8, as dir /b writes it. (Wine's for /f reads text back in the
    # ANSI code page whatever the console's, for dir /b's names too, so a
    # round trip through it shows nothing here.)
    printf '@echo off\r\nchcp 65001 > nul\r\nduoscan.exe x letters\\*.txt > names.txt\r\ndir /b letters\\*.txt > dir.txt\r\n' > console.bat
    rm -f names.txt dir.txt
    LANG=C.UTF-8 script -qfec 'wine cmd /c console.bat' /dev/null > /dev/null 2>&1
    got=$(tr -d '\r' < names.txt | sed 's/^letters\\//; s/: .*//' | sort)
    wanted=$(tr -d '\r' < dir.txt | sort)
    if printf '%s' "$got" | grep -qF '日本語.txt' && [ "$got" = "$wanted" ]; then
        echo "ok: on a console in code page 65001 a file gets the names as dir /b writes them"
    else
        echo "FAILED: on a console in code page 65001 a file gets the names as dir /b writes them"
        diff <(printf '%s\n' "$wanted" | od -c) <(printf '%s\n' "$got" | od -c) | head -10
        failed=1
    fi
else
    echo "skipped: a console shows the names in their own letters (no script(1) for a terminal)"
    echo "skipped: on a console in code page 65001 a file gets the names as dir /b writes them (no script(1))"
fi

# Paths past 260 characters: the manifest says the program handles them
# (Windows honours that where long paths are enabled; wine has no limit),
# named, by wildcard and with the \\?\ prefix of a whole path.
if grep -q '<ws2:longPathAware>true</ws2:longPathAware>' duoscan.exe; then
    echo "ok: the manifest asks for long paths"
else
    echo "FAILED: the manifest asks for long paths"
    failed=1
fi
deep=$(printf 'folder%02d-with-a-long-name-for-a-deep-path-in-it\\' $(seq 1 7))
mkdir -p "$(printf '%s' "$deep" | tr '\\' /)"
printf 'xx' > "$(printf '%s' "$deep" | tr '\\' /)long.txt"
whole="Z:$(printf '%s' "$work" | tr / '\\')\\$deep"
expect "a path of ${#deep} characters and more, named, by wildcard and with \\\\?\\" "${deep}long.txt: $even
${deep}long.txt: $even
\\\\?\\${whole}long.txt: $even
[0]
" "duoscan.exe x ${deep}long.txt" "duoscan.exe x ${deep}*.txt" \
  "duoscan.exe x \\\\?\\%CD%\\${deep}long.txt" 'echo [%ERRORLEVEL%]'

# A file large enough to be counted in parts, each thread through a handle
# of its own: 5,033,165 lines of "aaax", one occurrence of x and of aa in
# each (aa can overlap itself, so its parts are joined).
yes aaax | head -c 25165825 > parts.txt
expect "a large file counted in parts" "parts.txt: odd number of search strings: 5033165
parts.txt: odd number of search strings: 5033165
[1]
" 'duoscan.exe x parts.txt' 'duoscan.exe aa parts.txt' 'echo [%ERRORLEVEL%]'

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

# Output that cannot be written: wine's /dev/full, through drive Z:, which
# is the Unix root. The errorlevel is 2 whatever the inputs had, and standard
# error says why, in the system's words (wine's here).
expect "output to a full device" "[2]
DUOSCAN: write error: Disk full
" 'duoscan.exe x e.txt > Z:\dev\full 2> err.txt' 'echo [%ERRORLEVEL%]' 'type err.txt'

# The output file among the inputs, as cmd makes it before the run: left
# out with a line on standard error, so that "not found" never decides the
# errorlevel; Windows tells the file by its volume and index.
mkdir own
printf 'xx' > own/a.txt
expect "the output file is no input" "[0]
a.txt: $even
DUOSCAN: result.txt: input file is also the output
" 'cd own' '..\duoscan.exe x *.txt > result.txt 2> ..\own.err' 'echo [%ERRORLEVEL%]' 'type result.txt' \
  'type ..\own.err' 'cd ..'

# Every one of 70 matches is scanned (in the order the system finds them).
got=$(run_batch 'duoscan.exe x many*.log' 'echo [%ERRORLEVEL%]' | tr -d '\r' | sort)
wanted=$( (for i in $(seq 1 70); do printf 'many%s.log: %s\n' "$i" "$even"; done; echo '[0]') | sort)
if [ "$got" = "$wanted" ]; then echo "ok: every match is scanned"; else echo "FAILED: every match is scanned"; failed=1; fi

exit $failed
