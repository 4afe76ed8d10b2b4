#!/usr/bin/env bash
# DUOSCAN.EXE under DOSBox, started from a real batch file, on a FAT image
# made with mtools (drive A:), where attributes and directory order are
# DOS's own:
#   tests/msdos/suite.sh DUOSCAN.EXE VERSION
# Every case writes what the program printed to a file of its own and the
# errorlevel after it, read back through `if errorlevel` (DOSBox has no
# %ERRORLEVEL%); the files are compared byte for byte, CR LF included.
# Exits 0 when every case printed what it should, 1 otherwise.
set -u
exe=$(realpath "$1")
version=$2  # the project's, which the usage screen shows
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../compare_printed.sh"
. "$here/../counting_cases.sh"
. "$here/../tail_cases.sh"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/UTIL" "$work/c/V1.11" "$work/c/OUT" "$work/a"
cp "$exe" "$work/c/UTIL/DUOSCAN.EXE"
cp "$exe" "$work/c/UTIL/CHECK.EXE"
cp "$exe" "$work/c/V1.11/DUOSCAN.EXE"
# A copy that asks DOS for no more memory than its image and zeroed data:
# the maximum in the header (offset 0Ch) is set to the minimum (0Ah).
cp "$exe" "$work/c/UTIL/SMALL.EXE"
dd if="$exe" of="$work/c/UTIL/SMALL.EXE" bs=1 skip=10 seek=12 count=2 conv=notrunc status=none
# Copies that DOS gives just the memory the program needs, the whole data
# segment, and one paragraph less: the header's minimum and maximum both
# say what the image needs beyond itself. The data segment starts at the
# paragraph of the start-up stack (SS, offset 0Eh, relative to the load
# segment), and the program's memory ends 64 KiB above it. DOSBox loads
# the header's whole 512-byte pages (offset 4), the count of bytes in the
# last one aside, so that is the image it gives memory beyond.
header_word() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
pages=$(header_word "$exe" 4) header=$(header_word "$exe" 8)
stack_segment=$(header_word "$exe" 14)
image_paragraphs=$((pages * 32 - header))
needed=$((stack_segment + 0x1000 - image_paragraphs))
set_memory() {
    cp "$exe" "$2"
    printf "$(printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8)))" > "$work/memory.bin"
    dd if="$work/memory.bin" of="$2" bs=1 seek=10 count=2 conv=notrunc status=none
    dd if="$work/memory.bin" of="$2" bs=1 seek=12 count=2 conv=notrunc status=none
}
set_memory "$needed" "$work/c/UTIL/JUST.EXE"
set_memory $((needed - 1)) "$work/c/UTIL/SHORT.EXE"
# The screen reader, to compare the console with a redirected run.
clang -m16 -c "$here/screen.S" -o "$work/screen.o" &&
    ld.lld -m elf_i386 -Ttext=0x100 -e start "$work/screen.o" -o "$work/screen.elf" &&
    llvm-objcopy -O binary "$work/screen.elf" "$work/c/SCREEN.COM" || exit 1

# Fixtures, copied onto the image in this order, which is the order DOS
# finds them in.
a=$work/a
make_tail_fixtures "$a" upper  # the shared table's, then this suite's own
printf 'nothing' > "$a/NONE.TXT"
printf 'line\r\nline\r\n\x1aafter\r\n' > "$a/CRLF.BIN"
for f in HID SYS RO; do printf 'xx' > "$a/$f.TXT"; done
for i in $(seq -w 1 70); do printf 'xx' > "$a/M$i.LOG"; done
image=$work/a.img
mformat -C -i "$image" -f 2880 -v DUOSCAN :: || exit 1
for f in LETTER.TXT E.TXT O.TXT NONE.TXT Q.TXT ESC.TXT BLANK.TXT CRLF.BIN UNQ.TXT NUM.BIN \
         HID.TXT SYS.TXT RO.TXT; do
    mcopy -i "$image" "$a/$f" "::$f"
done
for i in $(seq -w 1 70); do mcopy -i "$image" "$a/M$i.LOG" "::M$i.LOG"; done
mattrib -i "$image" +h ::HID.TXT
mattrib -i "$image" +s ::SYS.TXT
mattrib -i "$image" +r ::RO.TXT
mmd -i "$image" ::DIR.TXT ::SUB ::SUB/MANY ::TAB
mcopy -i "$image" "$a/E.TXT" ::SUB/ONE.TXT
mcopy -i "$image" "$a/O.TXT" ::SUB/TWO.TXT
mkdir "$a/many"
for i in $(seq -w 1 1200); do cp "$a/E.TXT" "$a/many/F$i.TXT"; done
mcopy -i "$image" "$a"/many/* ::SUB/MANY/
mkdir "$a/tab"
table=$(make_counting_fixtures "$a/tab")
mcopy -i "$image" "$a"/tab/* ::TAB/
# A floppy with 1 KiB free, for a disk that fills up, and the inputs of that
# case on C:, the host's folder. DOSBox's FAT code, while it writes to one
# image, loses its place in a folder of another (A:\SUB\MANY gave the
# files of TAB after its first 30), and each write it is given once the
# disk is full damages its memory further (18 of them wrote over the
# image's boot sector, 136 crashed it). So the case's verdicts pass the free
# space by less than one 512-byte piece: one or two writes meet the full
# disk, however the output is cut into writes. Files A to Z and 0 to 5,
# with 0 to 4 times the string, searched for in that order.
full_image=$work/b.img
free_bytes() { mdir -i "$1" :: | sed -n 's/bytes free//p' | tr -dc '0-9'; }
mformat -C -i "$full_image" -f 160 :: || exit 1
head -c $(($(free_bytes "$full_image") - 1024)) /dev/zero > "$work/fill.bin"
mcopy -i "$full_image" "$work/fill.bin" ::FILL.BIN || exit 1
full_free=$(free_bytes "$full_image")
mkdir "$work/c/FULL"
full_names=""
full_text=""  # what the case prints, CR LF included
i=0
for name in {A..Z} {0..5}; do
    count=$((i * 3 % 5))
    i=$((i + 1))
    { printf -- '-'; for _ in $(seq 1 $count); do printf 'x-'; done; } > "$work/c/FULL/$name"
    full_names+=" $name"
    full_text+="$(echo "$name" | tr 'A-Z' 'a-z'): $(verdict_for $count)"$'\r\n'
done
if [ ${#full_text} -le "$full_free" ] || [ ${#full_text} -ge $((full_free + 512)) ]; then
    echo "the full disk's case prints ${#full_text} bytes for $full_free free" >&2
    exit 1
fi

# The cases: each adds its batch lines and what it must write. Expected
# text is written with LF; the program's CR LF is compared against it.
batch=$'@echo off\r\nset PATH=C:\\UTIL\r\na:\r\n'
cases=()
wanted=()
n=0

# case NAME EXPECTED LINE...: the lines run in order, each with its
# output added to the case's file (a line that begins with ! keeps its own
# redirection); the errorlevel after the last follows.
case_() {
    local name=$1 expected=$2 line out redirect='>'
    shift 2
    n=$((n + 1))
    out=$(printf 'C:\\OUT\\C%03d.TXT' $n)
    for line in "$@"; do
        if [ "${line:0:1}" = '!' ]; then
            batch+="${line:1}"$'\r\n'
        else
            batch+="$redirect $out $line"$'\r\n'
            redirect='>>'
        fi
    done
    batch+=$'set E=0\r\nif errorlevel 1 set E=1\r\nif errorlevel 2 set E=2\r\nif errorlevel 3 set E=3\r\nif errorlevel 4 set E=4\r\n'
    batch+="echo [%E%]>> $out"$'\r\n'
    cases+=("$name")
    wanted+=("$expected")
}

# The usage screen under a program name, from the golden file.
usage_for() {
    sed "s/{NAME}/$1/g; s/{TAG}/-msdos/; s/{VERSION}/$version/" "$here/../usage.txt"
}
even='ok, even number of search strings: 2 (1 pairs)'
odd='odd number of search strings: 1'

case_ "no argument: usage screen named after C:\\UTIL\\DUOSCAN.EXE" "$(usage_for DUOSCAN)[2]
" 'DUOSCAN'
case_ "blanks and tabs only: usage screen" "$(usage_for DUOSCAN)[2]
" $'DUOSCAN  \t  '
case_ "a renamed copy shows its own name" "$(usage_for CHECK)[2]
" 'CHECK'
case_ "a folder with dots in its name" "$(usage_for DUOSCAN)[2]
" 'C:\V1.11\DUOSCAN'
batch+=$'ver set 2 0\r\n'
case_ "DOS 2 gives no program path: the built-in name" "$(usage_for DUOSCAN)[2]
" 'CHECK'
batch+=$'ver set 1 0\r\n'
case_ "below DOS 2 the program ends without output" "[0]
" 'DUOSCAN x E.TXT'
batch+=$'ver set 5 0\r\n'

case_ "standard input redirected" "stdin: $even
[0]
" '< LETTER.TXT DUOSCAN  "Hello again"'
case_ "line ends and Ctrl-Z are data on standard input" "stdin: odd number of search strings: 3
stdin: $odd
[1]
" '< CRLF.BIN DUOSCAN \n' '< CRLF.BIN DUOSCAN @z'
case_ "a line end written at the very end of the string" "stdin: $even
[0]
" '< CRLF.BIN DUOSCAN line\n'
case_ "control letters" "stdin: $odd
[1]
" '< CRLF.BIN DUOSCAN @Z'
# The raw command tails of the shared table, each with its errorlevel.
while IFS=$'\x1f' read -r tail printed; do
    lines=$(printed_lines "$printed")
    case_ "tail: $tail" "$lines
[$(status_of_lines "$lines")]
" "DUOSCAN $tail"
done < <(tail_cases)

case_ "found names are lower-cased, the typed prefix is kept" "e.txt: $even
SUB\\one.txt: $even
SUB\\two.txt: $odd
[1]
" 'DUOSCAN x E.TXT' 'DUOSCAN x SUB\*.TXT'
# A name in double quotes, as a batch file hands one over (DOSBox's shell
# has no FOR to show the idiom itself): the quotes are not part of it.
case_ "a quoted name with its folder, and a quoted wildcard" "SUB\\one.txt: $even
SUB\\one.txt: $even
SUB\\two.txt: $odd
[1]
" 'DUOSCAN x "SUB\ONE.TXT"' 'DUOSCAN x "SUB\*.TXT"'
case_ "prefixes end at a colon, a backslash or a slash" "A:e.txt: $even
A:esc.txt: search string not found
A:\\SUB\\one.txt: $even
A:\\SUB\\two.txt: $odd
sub/one.txt: $even
[0]
" 'DUOSCAN x A:E*.*' 'DUOSCAN x A:\SUB\*.*' 'DUOSCAN x sub/o*.txt'
case_ "hidden and system files and directories never match; read-only ones do" \
"Error: couldn't find any file matching file name 'HID.TXT'
Error: couldn't find any file matching file name 'SYS.TXT'
Error: couldn't find any file matching file name 'DIR.TXT'
Error: couldn't find any files matching wild card file name 'H*.TXT'
Error: couldn't find any files matching wild card file name 'Q:*.TXT'
ro.txt: $even
[0]
" 'DUOSCAN x HID.TXT' 'DUOSCAN x SYS.TXT' 'DUOSCAN x DIR.TXT' 'DUOSCAN x H*.TXT' \
  'DUOSCAN x Q:*.TXT' 'DUOSCAN x RO.TXT'
case_ "an error on the third file keeps the first two verdicts" "e.txt: $even
o.txt: $odd
Error: couldn't find any file matching file name 'missing.txt'
[2]
" 'DUOSCAN x e.txt o.txt missing.txt e.txt'
screen_case=$((n + 1))
case_ "one input without the string wins over an odd one" "e.txt: $even
none.txt: search string not found
o.txt: $odd
[3]
" 'DUOSCAN x e.txt none.txt o.txt'
case_ "all 70 matches of a pattern, in directory order" \
"$(for i in $(seq -w 1 70); do echo "m$i.log: $even"; done)
[0]
" 'DUOSCAN x M*.LOG'
# Each of these names is too long for a string's own room, so it takes heap
# memory, which must come back for the next: 1,200 of them would not fit.
case_ "all 1,200 files of a folder" \
"$(for i in $(seq -w 1 1200); do echo "A:\\SUB\\MANY\\f$i.txt: $even"; done)
[0]
" 'DUOSCAN x A:\SUB\MANY\*.*'
case_ "too little memory for the segment" "Error: Out of memory
[2]
" 'SMALL x E.TXT'
case_ "memory for the whole data segment, and one paragraph less" "e.txt: $even
Error: Out of memory
[2]
" 'JUST x E.TXT' 'SHORT x E.TXT'
# Drive B: has room for part of the output only: the write that gets less
# than it gave makes the errorlevel 2, and the line on standard error (the
# console), read off the screen in the same run, says why; the image keeps
# what fitted (checked after the run).
case_ "output to a full disk: errorlevel 2" "[2]
" '!cls' '!c:' '!cd \FULL' "!DUOSCAN x$full_names > B:\\FULL.TXT"
batch+=$'cd \\\r\na:\r\nC:\\SCREEN.COM C:\\OUT\\FULL.TXT\r\n'

# The shared counting table, the same verdicts as on every build.
table_wanted=""
table_lines=()
while IFS=$'\t' read -r file search count; do
    lower=$(echo "$file" | tr 'A-Z' 'a-z')
    table_wanted+="TAB\\$lower: $(verdict_for "$count")"$'\n'
    table_lines+=("DUOSCAN $search TAB\\$file")
done <<< "$table"
case_ "the shared counting table" "$table_wanted[0]
" "${table_lines[@]}"
# (The errorlevel is that of the last case of the table, which is even.)

# The console shows exactly what a redirected run writes: the usage screen
# (the first case) and the verdicts of one case, each run once more on the
# console, whose text is then read off the screen.
screen_cases=(1 "$screen_case")
for k in "${screen_cases[@]}"; do
    line=$(printf '%s' "$batch" | grep -a -F "$(printf 'C:\\OUT\\C%03d.TXT' "$k")" | head -1 |
           sed 's/^> [^ ]* //')
    batch+=$'cls\r\n'"$line"$'\r\n'"$(printf 'C:\\SCREEN.COM C:\\OUT\\S%03d.TXT' "$k")"$'\r\n'
done

printf '%s' "$batch" > "$work/c/T.BAT"
cat > "$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[cpu]
core=dynamic
cycles=fixed 300000
[autoexec]
CONF
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 dosbox -conf "$work/dosbox.conf" \
    -noautoexec -c "mount c $work/c" -c "imgmount a $image -t floppy" \
    -c "imgmount b $full_image -t floppy" -c "c:" \
    -c "call T.BAT" -c "exit" > "$work/dosbox.log" 2>&1

failed=0
for i in "${!cases[@]}"; do
    out=$(printf '%s/c/OUT/C%03d.TXT' "$work" $((i + 1)))
    got=$( [ -f "$out" ] && cat "$out"; printf .)
    compare_printed "${cases[$i]}" "${wanted[$i]}" "${got%.}"
done
for k in "${screen_cases[@]}"; do
    shown=$(printf '%s/c/OUT/S%03d.TXT' "$work" "$k")
    printed=$(printf '%s' "${wanted[$((k - 1))]}" | sed '$s/\[[0-9]\]$//' | sed 's/ *$//')
    got=$( [ -f "$shown" ] && tr -d '\r' < "$shown" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
    if [ "$got" != "$printed" ]; then
        echo "FAILED: the console shows what case $k wrote to a file"
        diff <(echo "$printed") <(echo "$got") | head -20
        failed=1
    else
        echo "ok: the console shows what case $k wrote to a file"
    fi
done
# The full disk holds the verdicts, as many bytes of them as it had free:
# the whole lines that fitted, in order, and the start of the next one,
# which DOS writes as far as there is room.
fitting=${full_text:0:full_free}
printf '%s' "$fitting" > "$work/full.wanted"
rest=${fitting##*$'\n'}
fitted="$(printf '%s' "$fitting" | tr -cd '\n' | wc -c) whole lines and ${#rest} bytes of the next"
if ! mcopy -n -i "$full_image" ::FULL.TXT "$work/full.got" > "$work/mcopy.log" 2>&1; then
    echo "FAILED: B:\\FULL.TXT can be read back from the full disk's image"
    head -5 "$work/mcopy.log"
    failed=1
elif ! cmp -s "$work/full.wanted" "$work/full.got"; then
    echo "FAILED: the full disk holds $fitted (- wanted, + got; a CR shows as \\r)"
    diff -u <(sed 's/\r/\\r/g' "$work/full.wanted") <(sed 's/\r/\\r/g' "$work/full.got") |
        tail -n +3 | head -40
    failed=1
else
    echo "ok: the full disk holds $fitted"
fi
shown=$( [ -f "$work/c/OUT/FULL.TXT" ] && tr -d '\r' < "$work/c/OUT/FULL.TXT" | sed 's/ *$//' |
         grep -v '^$')
if [ "$shown" != "DUOSCAN: write error: disk full" ]; then
    echo "FAILED: a full disk is named on the console"
    printf '%s\n' "$shown" | head -5
    failed=1
else
    echo "ok: a full disk is named on the console"
fi
if [ $failed -ne 0 ]; then
    echo "--- DOSBox said:"
    tail -20 "$work/dosbox.log"
fi
exit $failed
