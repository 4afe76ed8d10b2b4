#!/bin/sh
# Code built for AVX2 or AVX-512 must never stand in for another variant's
# copy of a function: each vector object may define no symbol with external
# linkage but its own entry point, or the linker could take its copy of an
# inline function for every caller (an unoptimised build calls them). And
# the wide registers appear only in the objects chosen for them: no ymm
# register outside the AVX2 and AVX-512 objects, no zmm outside AVX-512's.
# $1: nm; $2: objdump; the rest: the core's object files.
nm=$1
objdump=$2
shift 2
status=0
only_entry() {  # OBJECT ENTRY
  shared=$("$nm" -C --defined-only "$1" | awk '$2 ~ /^[A-TV-Z]$/ || $2 == "u"' | grep -v "$2\$")
  if [ -n "$shared" ]; then
    echo "$1 shares symbols with the other variants:"
    echo "$shared"
    status=1
  fi
}
uses() {  # OBJECT REGISTER
  "$objdump" -d "$1" | grep -q "%$2[0-9]"
}
for object in "$@"; do
  case $object in
    *kernel/avx512*)
      only_entry "$object" 'duoscan::kernel::detail::avx512_variant()'
      uses "$object" zmm || { echo "$object holds no AVX-512 code"; status=1; }
      wide=yes ;;
    *kernel/avx2*)
      only_entry "$object" 'duoscan::kernel::detail::avx2\(_blocks\)\{0,1\}_variant()'
      uses "$object" ymm || { echo "$object holds no AVX2 code"; status=1; }
      ! uses "$object" zmm || { echo "$object uses AVX-512 registers"; status=1; }
      checked=yes ;;
    *)
      if uses "$object" ymm || uses "$object" zmm; then
        echo "$object uses AVX registers outside the vector variants"
        status=1
      fi ;;
  esac
done
[ -n "$checked" ] && [ -n "$wide" ] || { echo "no AVX2 or no AVX-512 object among the core's objects"; exit 1; }
exit $status
