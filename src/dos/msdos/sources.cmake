# The operating-system services on MS-DOS, with what MS-DOS shares with
# Windows, and beneath them the runtime, the start-up code and the linker
# script that lays DUOSCAN.EXE out; included by cmake/msdos.cmake.
set(DUOSCAN_DOS_SOURCES
  src/dos/windows_and_msdos_names.cpp
  src/dos/windows_and_msdos_without_mapping.cpp
  src/dos/msdos/files.cpp
  src/dos/msdos/output.cpp
  src/dos/msdos/threads.cpp
)
set(DUOSCAN_DOS_RUNTIME_SOURCES src/dos/msdos/runtime.cpp src/dos/msdos/start.S)
# The runtime defines memcpy and friends: freestanding, so that the compiler
# does not turn their loops into calls of themselves. Elsewhere that would
# turn small copies into calls, so only here.
set_source_files_properties(src/dos/msdos/runtime.cpp PROPERTIES COMPILE_OPTIONS "-ffreestanding")
set(DUOSCAN_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/dos/msdos/msdos.ld)
