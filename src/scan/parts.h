// One large ordinary file counted in parts at once, by threads that read
// their parts at their offsets into buffers of their own.
//
// A part is read with the string's length - 1 bytes of the next, so that it
// counts exactly the occurrences that start in it. The sum of the parts is
// the leftmost, non-overlapping count when no two occurrences can overlap
// (the string has no border). A string that can overlap itself (such as
// "aa" or "abab") makes a part's count depend on where the last occurrence
// of the part before ended; its parts are joined in order, each counted
// again from where the count from the file's start enters it until the two
// counts meet (parts.cpp, Join). That costs little where they meet soon,
// which they do unless the data is periodic; there the rest of the file is
// counted from start to end, at worst the time of one count from start to
// end plus the parts counted at once before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dos/dos.h"
#include "scan/kernel.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

// The size from which an ordinary file is counted in parts, and the size of
// a part, are chosen, not tuned: a part is 16 reads, and a file in parts
// has at least four of them.
constexpr std::uint64_t PARTS_FROM_SIZE = 8u << 20;
constexpr std::uint64_t PART_SIZE = 2u << 20;

// Whether two occurrences of the string can overlap (it has a border).
bool can_overlap(const PreparedString& needle);

// A scan buffer of a thread's own, or none when memory has run out.
struct ReleaseBuffer {
    void operator()(ScanBuffer* buffer) const;
};
using OwnBuffer = std::unique_ptr<ScanBuffer, ReleaseBuffer>;
OwnBuffer try_new_buffer();

// Counts the occurrences that start at `from` or later in an ordinary file
// of `size` bytes, in parts of `part_size` bytes read by up to `threads`
// threads at once: the caller's, with `buffer`, and helpers, as many as
// start and get a buffer (none at all counts every part in the caller's
// thread). The last part reads on to the end of the file. What `view`
// holds of the file, if there is one, is counted in place. Exact for every
// string. Nothing when a read failed.
std::optional<std::uint64_t> count_in_parts(const PreparedString& needle, dos::Handle handle,
                                            std::uint64_t from, std::uint64_t size,
                                            std::size_t threads, std::uint64_t part_size,
                                            const dos::View* view, ScanBuffer& buffer);

}  // namespace duoscan::scan
