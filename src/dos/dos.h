// The operating-system services the rest of the program relies on. Each
// platform implements them in a file of its own, chosen by the build; no
// other folder includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace duoscan::dos {

// Bytes asked for in one read of an input. The build sets it per platform,
// beside the measurement that chose it.
constexpr std::size_t READ_SIZE = DUOSCAN_READ_SIZE;

// A file opened for reading, or standard input.
using Handle = int;
constexpr Handle STANDARD_INPUT = 0;

// The word glued to the version text in the usage screen, such as "-posix".
std::string_view build_tag();

// The path the program was started under, or empty when there is none.
std::string_view program_path(int argc, char** argv);

// The raw command tail, everything typed after the program name, leading
// blank included, where the platform hands one over (MS-DOS, Windows);
// nothing where the shell has split the words already (POSIX: then argv is
// the source).
std::optional<std::string> command_tail();

// Gets the standard streams ready for the run: raw bytes from standard input,
// and a vanished reader of standard output must not end the process.
void prepare_streams();

// Standard output, the message stream, in text mode: where the platform ends
// lines with CR LF, each "\n" leaves as CR LF. Output is buffered; a failed
// write is ignored.
void write_output(std::string_view text);

// Ends one message: a console shows it now, a file or a pipe gets output in
// blocks.
void end_message();

// Writes out whatever output is buffered.
void flush_output();

// Flushes standard output and ends the process with this status.
[[noreturn]] void end_run(int status);

// Opens a file read-only for raw reading.
std::optional<Handle> open_read_only(const std::string& name);

// Reads up to `size` bytes into `to`. Fewer than `size` come back only at
// the end of the data: short reads from pipes and terminals, and reads
// interrupted by a signal, are repeated. Returns the count, or nothing when
// the read failed.
std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size);

// Reads like `read`, but at `offset` in the file, leaving the handle's own
// position where it was; several threads may read one handle so at once.
std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size);

// Closes a file opened by open_read_only; false when that failed.
bool close(Handle handle);

// Length of the directory part of a file argument, separator included;
// 0 when the argument has none.
std::size_t directory_prefix_length(std::string_view argument);

// One search for the files a file argument stands for. One search is under
// way at a time. Where the platform returns the matches in its own order
// (MS-DOS) they are taken one by one as it finds them; where they are
// sorted first (POSIX) or read at once (Windows), `names` holds them.
struct FileSearch {
    std::vector<std::string> names;
    std::size_t next = 0;
};

// The first file the argument stands for, without its directory: a file in
// the argument's directory whose name matches its wildcard pattern, or the
// named file itself; directories never match. Nothing when nothing matches
// or the directory cannot be read. POSIX gives the names as stored, in byte
// order; Windows and MS-DOS lower-case them, in the order the system finds
// them.
std::optional<std::string> find_first(const std::string& argument, FileSearch& search);

// The next file of the same search, or nothing after the last.
std::optional<std::string> find_next(FileSearch& search);

}  // namespace duoscan::dos
