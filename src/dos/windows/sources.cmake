# The operating-system services on Windows, with what Windows shares with
# Linux and with MS-DOS; included by CMakeLists.txt, which adds them to the
# core.
set(DUOSCAN_DOS_SOURCES
  src/dos/linux_and_windows.cpp
  src/dos/windows_and_msdos_names.cpp
  src/dos/windows_and_msdos_without_mapping.cpp
  src/dos/windows/files.cpp
  src/dos/windows/output.cpp
  src/dos/windows/threads.cpp
  src/dos/windows/utf16.cpp
)
# What goes into the executable itself: its manifest (long paths).
set(DUOSCAN_DOS_PROGRAM_SOURCES src/dos/windows/manifest.rc)
