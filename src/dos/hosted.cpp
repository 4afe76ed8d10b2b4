// The services that POSIX and Windows provide alike, through the C runtime:
// standard output through stdio and searches whose matches were collected
// at the first call.
#include <cstdio>
#include <cstdlib>

#include "dos/dos.h"

namespace duoscan::dos {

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
