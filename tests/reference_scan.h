// The original byte-by-byte scan, kept as the reference the fast counter is
// checked against: one fixed buffer, each byte compared with the string's
// last byte, and only then the whole window ending there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace duoscan::testing {

// Counts the occurrences of `needle` (1 to 1024 bytes) in `data`, delivered
// in reads of at most `read_size` bytes, each read as full as the data
// allows (the original read 16384 at a time).
std::uint64_t reference_scan(std::string_view needle, std::string_view data, std::size_t read_size);

}  // namespace duoscan::testing
