#!/bin/sh
# Installs this build into a DESTDIR under prefixes whose names CMake's
# lists and file(STRINGS) cut apart (a blank and an 'é', a ';' with an open
# bracket, two ';' in a row), uninstalls it, and checks that the installed
# files came and went and that nothing else was touched: the DESTDIR's tree,
# and a sibling folder that a name cut at the 'é' reaches, are listed
# before and after, with files planted where cut names land. Then the
# uninstall's reports and failures: a file already gone, another DESTDIR, a
# relative one, nothing left to remove, and a prefix the manifest cannot
# record.
#   uninstall_test.sh CMAKE BUILD BINDIR MANDIR PROGRAM
set -eu
cmake=$1 build=$2 bindir=$3 mandir=$4 program=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/duoscan uninstall.XXXXXX")
manifest=$build/install_manifest.txt
# The build's own manifest, of an install someone made from it, is put back.
[ ! -e "$manifest" ] || cp -p "$manifest" "$work/manifest.kept"
restore() {
  if [ -e "$work/manifest.kept" ]; then cp -p "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The DESTDIR and its siblings are in tree/; the script's own files beside it.
tree=$work/tree
stage=$tree/stage
mkdir -p "$stage/opt" "${stage}fix/bin" "${stage}fix/share/man/man1"
# Where the cut names land: DESTDIR and the rest of the name after the 'é'
# ("fix/bin/..."), and DESTDIR and the part of the name before a ';'.
for f in "${stage}fix/bin/$program" "${stage}fix/share/man/man1/duoscan.1" "$stage/opt/a" "$stage/opt/semi"; do
  echo planted > "$f"
done
listing() { (cd "$tree" && find . ! -type d | LC_ALL=C sort); }
listing > "$work/before.txt"

install() {
  DESTDIR=$stage "$cmake" --install "$build" --prefix "$1" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the install into $stage under $1 failed"; }
}
# uninstall DESTDIR: the uninstall target, its status in $status and its
# output in $out, on one line (CMake wraps its messages at blanks).
uninstall() {
  status=0
  out=$(DESTDIR=$1 "$cmake" --build "$build" --target uninstall 2>&1) || status=$?
  out=$(printf '%s' "$out" | tr -s '\n ' '  ')
}

for prefix in "/opt/du scan éfix" "/opt/a;b[c" "/opt/semi;;colon"; do
  install "$prefix"
  { cat "$work/before.txt"; printf '%s\n' "./stage$prefix/$bindir/$program" "./stage$prefix/$mandir/man1/duoscan.1"; } |
    LC_ALL=C sort > "$work/expected.txt"
  listing | diff "$work/expected.txt" - || fail "the install under $prefix did not add exactly its two files"
  uninstall "$stage"
  [ $status = 0 ] || { echo "$out"; fail "the uninstall under $prefix failed"; }
  listing | diff "$work/before.txt" - || { echo "$out"; fail "the uninstall under $prefix changed other files than its own"; }
done

prefix="/opt/du scan éfix"
install "$prefix"
uninstall "$work/other"
[ $status != 0 ] || fail "the uninstall under a DESTDIR with nothing installed succeeded"
case $out in *"None of the 2 files"*"is there under DESTDIR=$work/other"*"Run the uninstall with DESTDIR as at the install"*) ;;
  *) echo "$out"; fail "the uninstall under another DESTDIR did not say to repeat the install's" ;; esac
uninstall stage
[ $status != 0 ] || fail "the uninstall under a relative DESTDIR succeeded"
case $out in *"DESTDIR=stage is a relative path"*"nothing was removed"*) ;;
  *) echo "$out"; fail "the uninstall did not refuse a relative DESTDIR" ;; esac
for f in "$stage$prefix/$bindir/$program" "$stage$prefix/$mandir/man1/duoscan.1"; do
  [ -f "$f" ] || fail "a refused uninstall removed $f"
done

rm "$stage$prefix/$mandir/man1/duoscan.1"
uninstall "$stage"
[ $status = 0 ] || { echo "$out"; fail "the uninstall with one file gone failed"; }
case $out in *"Not installed: $stage$prefix/$mandir/man1/duoscan.1 is not there"*) ;;
  *) echo "$out"; fail "the uninstall did not report the file already gone" ;; esac
[ ! -e "$stage$prefix/$bindir/$program" ] || fail "the uninstall with one file gone left the other"
uninstall "$stage"
[ $status != 0 ] || fail "the uninstall with nothing left to remove succeeded"
listing | diff "$work/before.txt" - || fail "the uninstalls changed other files than their own"

if DESTDIR=$stage "$cmake" --install "$build" --prefix "/opt/x;/y" > "$work/install.log" 2>&1; then
  fail "the install under a prefix with ';/' succeeded"
fi
grep -q "holds a ';' before a '/'" "$work/install.log" || { cat "$work/install.log"; fail "no reason for the refused prefix"; }
listing | diff "$work/before.txt" - || fail "the refused install put files in place"
echo "ok"
