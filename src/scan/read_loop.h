// Reading one input through one fixed buffer and counting the occurrences of
// the search string in it (the counting rule is in scan/kernel.h).
//
// Each read goes behind the bytes carried over from the previous one: those
// from the first start the kernel could not decide, fewer than the string's
// length, so that occurrences that span two reads are found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/types.h"
#include "dos/dos.h"

namespace duoscan::scan {

// Bytes asked for in one read; the platform decides (dos/dos.h).
constexpr std::size_t READ_SIZE = dos::READ_SIZE;

struct ScanBuffer {
    // One read plus room for the bytes carried over, at most
    // MAX_SEARCH_LENGTH - 1; a read never reaches past the end.
    std::array<Byte, READ_SIZE + MAX_SEARCH_LENGTH> bytes{};
    std::size_t data_end = 0;      // one past the last valid byte
    std::size_t window_start = 0;  // first start of an occurrence not yet decided;
                                   // data_end - window_start < the string's length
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
