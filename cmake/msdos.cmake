# DUOSCAN.EXE: the core with the MS-DOS services (src/dos/msdos/), the
# runtime beneath them and the start-up code, linked as a code segment and
# a data segment of 64 KiB each and copied out of the ELF file as an MZ
# executable. The build prints the room each segment has left.
enable_language(ASM)

# One read of 16 KiB into the 17 KiB scan buffer, as the program was made
# for: the buffer, data, heap and stack then fit the data segment.
set(DUOSCAN_READ_SIZE 16384)
# No threads: the code that counts a file in parts is left out. No maps,
# and no third filter byte: there every byte of code counts.
set(DUOSCAN_HAS_THREADS 0)
set(DUOSCAN_HAS_MAPPING 0)
set(DUOSCAN_THIRD_FILTER_BYTE 0)
# The portable loops find bytes with `repne scasb`, which DOSBox runs
# several times faster than a loop of ordinary instructions.
set(DUOSCAN_STRING_INSTRUCTIONS 1)

# The MS-DOS services, their runtime and the linker script, as their folder
# lists them.
include(src/dos/msdos/sources.cmake)
list(APPEND DUOSCAN_CORE_SOURCES
  ${DUOSCAN_WALK_WITHOUT_THREADS}
  ${DUOSCAN_DOS_SOURCES}
  src/kernel/portable.cpp
)

add_executable(duoscan_elf src/run/main.cpp ${DUOSCAN_CORE_SOURCES} ${DUOSCAN_DOS_RUNTIME_SOURCES})
target_include_directories(duoscan_elf PRIVATE src)
target_link_libraries(duoscan_elf PRIVATE duoscan_flags)
duoscan_core_definitions(duoscan_elf PRIVATE)
target_compile_options(duoscan_elf PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
# Built for size, as the toolchain file asks (CMake puts its own Release
# -O3 after the toolchain's -Os, which then counted for nothing), but for
# the loops the scan spends its time in: all at -Os, the scan of a common
# word took 27 % longer under DOSBox; these three at -O3 take that back for
# 1.4 KiB of code, and the rest at -Os give the code segment 1.7 KiB more
# room than all at -O3 gave.
target_compile_options(duoscan_elf PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Os>)
set_source_files_properties(src/kernel/count.cpp src/kernel/portable.cpp src/scan/read_loop.cpp
                            PROPERTIES COMPILE_OPTIONS -O3)
target_link_options(duoscan_elf PRIVATE -Wl,-T,${DUOSCAN_DOS_LINKER_SCRIPT} -Wl,--no-check-sections -Wl,-Map,${CMAKE_BINARY_DIR}/DUOSCAN.map)
set_target_properties(duoscan_elf PROPERTIES LINK_DEPENDS ${DUOSCAN_DOS_LINKER_SCRIPT} OUTPUT_NAME DUOSCAN.elf)

add_custom_command(TARGET duoscan_elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:duoscan_elf> ${CMAKE_BINARY_DIR}/DUOSCAN.EXE
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DELF=$<TARGET_FILE:duoscan_elf>
          -P ${PROJECT_SOURCE_DIR}/cmake/msdos_room.cmake
  COMMENT "DUOSCAN.EXE")
add_custom_target(duoscan ALL DEPENDS duoscan_elf)
