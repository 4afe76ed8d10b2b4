// The rest of a file after its first read: a large ordinary file counted
// in parts at once, by threads that read their parts at their offsets into
// buffers of their own, where there are threads to spare (scan/fan_out.h);
// any other file read on through the handle's position, and a large one
// counted in place where mapping pays (scan/mapping.h).
//
// A part is read with the string's length - 1 bytes of the next, so that it
// counts exactly the occurrences that start in it. The sum of the parts is
// the leftmost, non-overlapping count when no two occurrences can overlap
// (the string has no border); the parts of a string that can overlap
// itself are joined in order (scan/joined.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dos/files.h"
#include "scan/capacities.h"
#include "scan/fan_out.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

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
