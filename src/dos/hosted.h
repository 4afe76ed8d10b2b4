// What the services of POSIX and Windows share beside the interface
// (dos/hosted.cpp): how a thread gets its body and argument through the
// one pointer that both systems hand a new thread, and the two calls under
// the blocks of standard output that each system makes its own way.
#pragma once

#include <cstddef>
#include <string_view>

namespace duoscan::dos {

// A new thread's body and argument, on the heap until the thread has taken
// them; nothing when there is no memory for them.
void* new_thread_start(void (*body)(void*), void* argument);

// Takes the body and argument out of a start, frees it, and runs the body:
// what each platform's thread entry does.
void run_thread_start(void* start);

// Frees a start whose thread never started.
void free_thread_start(void* start);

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

}  // namespace duoscan::dos
