# The operating-system services on Linux, with what Linux shares with
# Windows; included by CMakeLists.txt, which adds them to the core.
set(DUOSCAN_DOS_SOURCES
  src/dos/linux_and_windows.cpp
  src/dos/linux/cgroup.cpp
  src/dos/linux/files.cpp
  src/dos/linux/mapping.cpp
  src/dos/linux/output.cpp
  src/dos/linux/threads.cpp
  src/dos/linux/wildcard.cpp
)
