// Shared by the services of Linux and Windows, beside the interface
// (linux_and_windows.cpp): the calls under the blocks of standard output
// and of the error stream that each system makes its own way, and the
// listing that each system reads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace duoscan::dos {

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
OutputWritten write_standard_output(const char* bytes, std::size_t size);

// The system's text for an error number that write_standard_output gave,
// in storage of its own that stays until the next call; nothing is
// allocated, as the run may be out of memory when it asks.
std::string_view system_reason(int error);

// Writes all `size` bytes to standard error, or as many as it takes.
void write_standard_error(const char* bytes, std::size_t size);

// Whether standard output is a terminal, which gets each message at once.
bool standard_output_is_terminal();

// Every file the argument stands for, as find_first describes them, in
// the order find_first hands them out.
std::vector<Listed> list_files(const std::string& argument);

}  // namespace duoscan::dos
