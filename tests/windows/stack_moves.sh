#!/bin/sh
# The Win64 stack is aligned to 16 bytes only, so a 32- or 64-byte register
# spilled with an aligned move faults whenever the stack sits elsewhere. No
# object of the kernel's vector variants may hold such a move against the
# stack; the build has the assembler make every aligned vector move an
# unaligned one.
# $1: objdump for Win64 objects; the rest: the objects.
objdump=$1
shift
status=0
for object in "$@"; do
  found=$("$objdump" -d "$object" |
          grep -E 'vmov(dqa|dqa32|dqa64|aps|apd)[[:space:]]' | grep -E '%[yz]mm' |
          grep -E '\(%r(sp|bp)[,)]')
  if [ -n "$found" ]; then
    echo "$object moves a wide register to or from the stack with an aligned move:"
    echo "$found"
    status=1
  fi
done
[ $# -gt 0 ] || { echo "no objects to look at"; exit 1; }
exit $status
