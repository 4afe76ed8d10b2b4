// Counting the occurrences of the search string in one input, reading it
// through one fixed buffer over which the candidate window slides.
//
// The counting rule: occurrences are found leftmost first and never overlap.
// After an occurrence the next candidate window starts at the byte behind
// it; otherwise it starts one byte further on. The up to length - 1 bytes of
// an unfinished window are carried over to the front of the buffer before
// the next read, so occurrences that span two reads are found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/types.h"
#include "dos/dos.h"

namespace duoscan::scan {

// Bytes asked for in one read.
constexpr std::size_t READ_SIZE = 16384;

struct ScanBuffer {
    // One read plus room for the bytes carried over, at most
    // MAX_SEARCH_LENGTH - 1; a read never reaches past the end.
    std::array<Byte, READ_SIZE + MAX_SEARCH_LENGTH> bytes{};
    std::size_t data_end = 0;      // one past the last valid byte
    std::size_t scan = 0;          // last byte of the candidate window
    std::size_t window_start = 0;  // first byte of the candidate window;
                                   // scan - window_start == length - 1
};

// Where the bytes come from. Once a read has come back short the data has
// ended and no further read is made, so a terminal is not asked again after
// its end-of-file key.
struct InputSource {
    dos::Handle handle = dos::STANDARD_INPUT;
    std::size_t read_size = READ_SIZE;  // 1 to READ_SIZE; tests use small ones
    bool ended = false;
};

// Counts the occurrences in everything the source delivers, or returns
// nothing when a read failed.
std::optional<std::uint64_t> count_occurrences(const SearchString& search, ScanBuffer& buffer,
                                               InputSource& source);

}  // namespace duoscan::scan
