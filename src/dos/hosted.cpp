// The services that POSIX and Windows provide alike, through the C runtime:
// standard output through stdio, searches whose matches were collected at
// the first call, and the start of a thread.
#include "dos/hosted.h"

#include <cstdio>
#include <cstdlib>

#include "dos/dos.h"

namespace duoscan::dos {

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
};

}  // namespace

void* new_thread_start(void (*body)(void*), void* argument)
{
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start != nullptr) {
        *start = {body, argument};
    }
    return start;
}

void run_thread_start(void* start)
{
    const ThreadStart task = *static_cast<ThreadStart*>(start);
    std::free(start);
    task.body(task.argument);
}

void free_thread_start(void* start) { std::free(start); }

void write_output(std::string_view text)
{
    // An empty view may have no data at all, which fwrite must not be given.
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

// stdio flushes a terminal at each line end and a file or pipe in blocks.
void end_message() {}

void flush_output() { std::fflush(stdout); }

void end_run(int status)
{
    flush_output();
    std::_Exit(status);
}

std::optional<std::string> find_next(FileSearch& search)
{
    if (search.next >= search.found.size()) {
        return std::nullopt;
    }
    return std::move(search.found[search.next++].name);
}

}  // namespace duoscan::dos
