// Services that only the systems with threads (POSIX and Windows) have, for
// reading several inputs, or several parts of one, at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dos/dos.h"

namespace duoscan::dos {

// The processors this process may run on (its affinity), at least 1.
std::size_t processor_count();

struct FileInfo {
    bool regular = false;  // an ordinary file, not a FIFO, device or socket
    std::uint64_t size = 0;
};

// What a name leads to (links followed), or nothing when it leads nowhere.
// Looking does not open it: a FIFO must not be opened before its turn.
std::optional<FileInfo> file_info(const std::string& name);

// What an open handle reads.
std::optional<FileInfo> file_info(Handle handle);

// Opens a file read-only, like open_read_only, but without ever waiting:
// for reading ahead, where a FIFO put in a file's place must not block.
std::optional<Handle> open_without_waiting(const std::string& name);

}  // namespace duoscan::dos
