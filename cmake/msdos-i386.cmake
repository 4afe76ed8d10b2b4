# Building DUOSCAN.EXE for MS-DOS with Debian's clang and lld:
#   cmake -S . -B build-dos --toolchain cmake/msdos-i386.cmake
# clang's -m16 emits 386 code that runs in real mode; the program is linked
# to an ELF file laid out as a code and a data segment
# (src/dos/msdos/msdos.ld) and copied out as a small-model MZ executable.
# Needs clang, lld and the 32-bit C++ headers (Debian: clang lld
# lib32stdc++-12-dev libc6-dev-i386).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(DUOSCAN_PLATFORM msdos)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_OBJCOPY llvm-objcopy)
set(CMAKE_NM llvm-nm)
set(CMAKE_CXX_COMPILER_TARGET i386-linux-gnu)
set(CMAKE_ASM_COMPILER_TARGET i386-linux-gnu)

set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -fno-rtti -fno-pic -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-stack-protector -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386 -fno-pic")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -fuse-ld=lld -Wl,--gc-sections -Wl,--no-pie")

# No C library to link a test program against: check the compiler on a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
