#!/bin/sh
# Code built for AVX2 must never stand in for the SSE2 or portable copy of
# a function: the AVX2 object may define no symbol with external linkage
# but its own entry point, or the linker could take its copy of an inline
# function for every caller (an unoptimised build calls them).
# $1: nm; the rest: the core's object files.
nm=$1
shift
status=0
for object in "$@"; do
  case $object in
    *kernel/avx2*) ;;
    *) continue ;;
  esac
  shared=$("$nm" -C --defined-only "$object" | awk '$2 ~ /^[A-TV-Z]$/ || $2 == "u"' |
           grep -v 'duoscan::kernel::detail::avx2_variant()$')
  if [ -n "$shared" ]; then
    echo "$object shares symbols with the other variants:"
    echo "$shared"
    status=1
  fi
  checked=yes
done
[ -n "$checked" ] || { echo "no AVX2 object among the core's objects"; exit 1; }
exit $status
