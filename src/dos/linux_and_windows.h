// Shared by the services of Linux and Windows, beside the interface
// (linux_and_windows.cpp): the calls under the blocks of standard output
// and of the error stream that each system makes its own way, and the
// listing that each system reads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/files.h"

namespace duoscan::dos {

// Bytes of standard output gathered before they are written. A write
// holds whole lines, at most this many bytes, or a part of a longer line.
constexpr std::size_t OUTPUT_BLOCK = std::size_t{32} << 10;

// What became of a write to standard output.
struct OutputWritten {
    enum class Outcome {
        WRITTEN,      // all of it
        READER_GONE,  // the pipe's reader went away
        FAILED,       // for the system's reason `error`
    };
    Outcome outcome = Outcome::WRITTEN;
    int error = 0;
};

// Writes all `size` bytes to standard output; where the output would block
// (a pipe another process made non-blocking), waits until it can take more.
// The bytes end at a line end, unless they are part of a line longer than
// OUTPUT_BLOCK; where the system takes them in pieces, each piece ends at
// a line end too.
OutputWritten write_standard_output(const char* bytes, std::size_t size);

// For a handler of a terminating signal, which may interrupt the main
// thread anywhere: the whole lines of standard output that are buffered and
// not yet written, or nothing while a write of the buffer is under way
// (what that write took is known only once it returns). Safe to call in a
// signal handler.
std::optional<std::string_view> lines_at_signal();

// Called once a write of standard output is over and the lines it held
// have left the buffer: where a terminating signal came during it (POSIX),
// ends the process by that signal now.
void end_if_signalled();

// The system's text for an error number that write_standard_output gave,
// in storage of its own that stays until the next call; nothing is
// allocated, as the run may be out of memory when it asks.
std::string_view system_reason(int error);

// Writes all `size` bytes to standard error, or as many as it takes.
void write_standard_error(const char* bytes, std::size_t size);

// Whether standard output is a terminal, which gets each message at once.
bool standard_output_is_terminal();

// Every file the argument stands for, as find_first describes them, in
// the order find_first hands them out, added to `found`; and whether the
// system listed them all (where it did not, `found` holds nothing).
SearchEnd list_files(const std::string& argument, std::vector<Listed>& found);

}  // namespace duoscan::dos
