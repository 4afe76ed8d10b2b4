// The rest of a file after its first read: a large ordinary file counted
// in parts at once, by threads that read their parts at their offsets into
// buffers of their own, where there are threads to spare; any other file
// read on, an ordinary one at its offsets, and a large one counted in place
// where mapping pays (scan/mapping.h).
//
// A part is read with the string's length - 1 bytes of the next, so that it
// counts exactly the occurrences that start in it. The sum of the parts is
// the leftmost, non-overlapping count when no two occurrences can overlap
// (the string has no border). A string that can overlap itself (such as
// "aa" or "abab") makes a part's count depend on where the last occurrence
// of the part before ended; its parts are joined in order, each counted
// again from where the count from the file's start enters it until the two
// counts meet (Join, in scan/parts.cpp). That costs little where they meet soon,
// which they do unless the data is periodic; there the rest of the file is
// counted from start to end, at worst the time of one count from start to
// end plus the parts counted at once before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dos/dos.h"
#include "scan/capacities.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

// A scan buffer of a thread's own, or none when memory has run out.
struct ReleaseBuffer {
    void operator()(ScanBuffer* buffer) const;
};
using OwnBuffer = std::unique_ptr<ScanBuffer, ReleaseBuffer>;
OwnBuffer try_new_buffer();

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

// Counts the parts; exact for every string. Nothing when a read failed.
std::optional<std::uint64_t> count_in_parts(const PreparedString& needle, const PartsWanted& wanted,
                                            ScanBuffer& buffer);

// What is left of an input after its first read.
struct RestWanted {
    dos::Handle handle;
    std::uint64_t bytes = UNLIMITED;  // at most this many bytes of it
    std::size_t threads = 1;          // that may count a large file in parts
    Capacities capacities = {};
};

// Counts the rest of the input from where the cursor's count of its first
// read stands, in parts or on with the same cursor. Nothing when a read
// failed.
std::optional<std::uint64_t> count_rest(const PreparedString& needle, const RestWanted& wanted,
                                        Cursor& cursor, ScanBuffer& buffer);

}  // namespace duoscan::scan
