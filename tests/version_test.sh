#!/bin/sh
# Every place that names the version names the project's (CMakeLists.txt):
# the usage screen and the manual page as built; the Debian changelog's
# latest entry, which the packaging fills in, and the README, which says
# VERSION, must name no other.
#   tests/version_test.sh VERSION DUOSCAN MANUAL SOURCE_DIR
version=$1 program=$2 manual=$3 source=$4
status=0
fail() { echo "$1"; status=1; }

"$program" > usage.out 2>&1
head -1 usage.out | grep -F "version $version-posix" > /dev/null ||
  fail "the usage screen says: $(head -1 usage.out)"
rm -f usage.out
grep '^\.TH' "$manual" | grep -F "\"duoscan $version\"" > /dev/null ||
  fail "the manual page says: $(grep '^\.TH' "$manual")"
head -1 "$source/packaging/debian/changelog" | grep -E "^duoscan \((@VERSION@|$version)\)" > /dev/null ||
  fail "the changelog's latest entry is: $(head -1 "$source/packaging/debian/changelog")"
others=$(grep -oE 'duoscan[_-][0-9]+\.[0-9]+|version [0-9]+\.[0-9]+-' "$source/README.md" |
         grep -oE '[0-9]+\.[0-9]+' | grep -vxF "$version" | sort -u)
[ -z "$others" ] || fail "the README names other versions: $others"
exit $status
