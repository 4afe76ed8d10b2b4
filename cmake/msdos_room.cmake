# Prints the room DUOSCAN.EXE has left in its two 64 KiB segments, from the
# symbols the linker script (src/dos/msdos/msdos.ld) sets:
#   cmake -DNM=llvm-nm -DELF=DUOSCAN.elf -P cmake/msdos_room.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)

function(symbol name out)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${ELF} has no symbol ${name}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

symbol(__code_end code_end)
symbol(__heap_start heap_start)
symbol(__heap_end heap_end)
symbol(STACK_SIZE stack)
symbol(MIN_HEAP_SIZE heap_needed)

# Code from 100h of its segment to the end of the segment.
math(EXPR code "${code_end} - 256")
math(EXPR code_free "65536 - ${code_end}")
# Data from 0 of its segment: constants, data, zeroed data and the start-up
# stack, then the heap, then the stack; the heap needs its floor, and what
# it has beyond that is the room to grow.
math(EXPR heap "${heap_end} - ${heap_start}")
math(EXPR data_free "${heap} - ${heap_needed}")
message(STATUS "DUOSCAN.EXE room: code ${code} bytes, ${code_free} free; "
               "data ${heap_start} bytes, heap ${heap} (${heap_needed} needed), stack ${stack}: ${data_free} free")
