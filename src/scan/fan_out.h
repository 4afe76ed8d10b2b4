// The parts of a file counted at once: the caller's thread and helpers,
// each with a buffer of its own, take the parts in order, each the next
// one that no thread took yet, until none is left or the job stops.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "dos/files.h"
#include "dos/mapping.h"
#include "kernel/kernel.h"
#include "scan/capacities.h"
#include "scan/read_loop.h"
#include "scan/shared_views.h"

namespace duoscan::scan {

// The rest of an ordinary file, to be counted in parts: the occurrences that
// start at `from` or later in the file of `size` bytes. The last part reads
// on to the end of the file, wherever that is by then. Where `mapped`, the
// parts are counted in place, in views of a few parts each that the
// threads share.
struct PartsWanted {
    dos::Handle handle;
    std::uint64_t from;
    std::uint64_t size;
    bool mapped = false;
    // What the count before the parts learnt of the data: each part starts
    // its count with it, instead of learning again which method pays.
    kernel::KernelState kernel = {};
    // Up to this many threads count at once: the caller's, with its buffer,
    // and helpers, as many as start and get a buffer (0 or 1: the caller's
    // alone).
    std::size_t threads = 1;
    Capacities capacities = {};
};

// The parts the rest is cut into: of `part_size` bytes, the last one
// shorter, and at least one.
inline std::uint64_t part_count(const PartsWanted& wanted)
{
    const std::uint64_t part_size = wanted.capacities.part_size;
    const std::uint64_t length = wanted.size > wanted.from ? wanted.size - wanted.from : 0;
    return std::max<std::uint64_t>(1, (length + part_size - 1) / part_size);
}

// One run of parts counted at once: the whole rest of the file, or one
// window of it.
struct PartsJob {
    const PreparedString& needle;
    const PartsWanted& wanted;
    std::uint64_t from;  // where the first part starts
    std::size_t parts;
    SharedViews& views;
    bool reaches_end = true;           // its last part is the file's last
    std::atomic<std::size_t> next{0};  // the next part not yet taken
    std::atomic<bool> stop{false};     // a read failed, or the rest is counted in turn

    std::uint64_t start_of(std::size_t part) const
    {
        return from + part * wanted.capacities.part_size;
    }
    // Bytes a part reads: its own and the string's length - 1 of the next;
    // the file's last part reads on to the end, wherever the end now is.
    std::uint64_t limit_of(std::size_t part) const
    {
        return part + 1 < parts || !reaches_end ? wanted.capacities.part_size + needle.length - 1
                                                : UNLIMITED;
    }
    // The file read at offsets through `handle` (the file's, or a thread's
    // own to it), counted in place where it is mapped: in `view` where that
    // holds it, else in windows of its own.
    Source source(dos::Handle handle, const dos::View* view = nullptr) const
    {
        return Source{.handle = handle,
                      .kind = wanted.mapped ? Source::Kind::MAPPED : Source::Kind::AT_OFFSETS,
                      .view = view,
                      .capacities = wanted.capacities};
    }
};

// What each thread does with a part it takes.
class PartWork {
public:
    // Counts the part in the thread's buffer, reading through `handle` (see
    // dos::open_again), and returns what it adds to the sum; nothing when a
    // read failed, which stops the job.
    virtual std::optional<std::uint64_t> count(std::size_t part, ScanBuffer& buffer,
                                               dos::Handle handle) = 0;

    // Runs in the caller's thread after each part it counted.
    virtual void after_own_part() {}

protected:
    ~PartWork() = default;
};

// Counts the job's parts on up to the threads it wants, the caller's among
// them; returns the sum of what the parts added.
std::uint64_t count_parts_at_once(PartsJob& job, PartWork& work, ScanBuffer& buffer);

}  // namespace duoscan::scan
