// The operating-system services the rest of the program relies on. Each
// platform implements them in a file of its own, chosen by the build; no
// other folder includes a platform header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace duoscan::dos {

// Bytes asked for in one read of an input. Each read is a system call, whose
// fixed cost 128 KiB reads keep small next to that of copying the data; the
// buffer stays small enough for the processor's second-level cache.
constexpr std::size_t READ_SIZE = 128 * 1024;

// A file opened for reading, or standard input.
using Handle = int;
constexpr Handle STANDARD_INPUT = 0;

// The word glued to the version text in the usage screen, such as "-posix".
std::string_view build_tag();

// The path the program was started under, or empty when there is none.
std::string_view program_path(int argc, char** argv);

// The raw command tail, everything typed after the program name, leading
// blank included, where the platform hands one over (Windows); nothing where
// the shell has split the words already (POSIX: then argv is the source).
std::optional<std::string> command_tail();

// Gets the standard streams ready for the run: raw bytes from standard input,
// and a vanished reader of standard output must not end the process.
void prepare_streams();

// Opens a file read-only for raw reading.
std::optional<Handle> open_read_only(const std::string& name);

// Reads up to `size` bytes into `to`. Fewer than `size` come back only at
// the end of the data: short reads from pipes and terminals, and reads
// interrupted by a signal, are repeated. Returns the count, or nothing when
// the read failed.
std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size);

// Closes a file opened by open_read_only; false when that failed.
bool close(Handle handle);

// Length of the directory part of a file argument, separator included;
// 0 when the argument has none.
std::size_t directory_prefix_length(std::string_view argument);

// The names of the files that a file argument stands for, without their
// directory: every file in the argument's directory whose name matches its
// wildcard pattern, or the named file itself. Directories never match.
// Empty when nothing matches or the directory cannot be read. POSIX gives
// the names as stored, in byte order; Windows lower-cases them, in the
// order the system finds them.
std::vector<std::string> find_files(const std::string& argument);

}  // namespace duoscan::dos
