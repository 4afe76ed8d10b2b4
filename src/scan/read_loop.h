// Reading one input through one fixed buffer and counting the occurrences of
// the search string in it (the counting rule is in scan/kernel.h).
//
// Each read goes to the same place in the buffer; the bytes carried over
// from the previous one, those from the first start the kernel could not
// decide (fewer than the string's length), are moved to just before it, so
// that occurrences that span two reads are found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/types.h"
#include "dos/dos.h"
#include "scan/kernel.h"

namespace duoscan::scan {

// Bytes asked for in one read; the platform decides (dos/dos.h).
constexpr std::size_t READ_SIZE = dos::READ_SIZE;

// Where in the buffer every read goes: behind room for the longest carry.
constexpr std::size_t READ_AT = MAX_SEARCH_LENGTH;

struct ScanBuffer {
    // Room for the bytes carried over, then one read. The read destination
    // stays on a multiple of 64: the system copies into user memory up to
    // four times slower when the destination starts 1 to 31 bytes past a
    // page boundary, which a read right behind a carry of length - 1 bytes
    // would often do.
    alignas(64) std::array<Byte, READ_AT + READ_SIZE> bytes;
    // Set by each count; zero before, so that a static buffer costs no room
    // in the program file.
    std::size_t data_start = 0;    // first valid byte: the carry, then the read
    std::size_t data_end = 0;      // one past the last valid byte
    std::size_t window_start = 0;  // first start of an occurrence not yet decided;
                                   // data_end - window_start < the string's length
};

// Where the bytes come from: the handle's own position on, or one part of a
// file read at its offsets (so that several threads can read one file; the
// handle's position is not to be relied on after that). Once a read has come back short
// the data has ended and no further read is made, so a terminal is not
// asked again after its end-of-file key.
struct InputSource {
    dos::Handle handle = dos::STANDARD_INPUT;
    std::size_t read_size = READ_SIZE;  // 1 to READ_SIZE; tests use small ones
    bool positional = false;            // read at `offset`, not at the handle's position
    std::uint64_t offset = 0;           // where the next positional read starts
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();  // bytes still wanted
    bool ended = false;
    // Go on from the bytes that the buffer carries over from the previous
    // count of the same input, instead of starting afresh.
    bool resume = false;
    // What the kernel has learnt of this input so far: the method it counts
    // with, and what the filter has cost.
    KernelState kernel = {};
    // A positional source that is an ordinary file: where the platform maps
    // files (dos::HAS_MAPPING), its bytes are counted in place, in `view`
    // where that holds them (the parts of a file share one), elsewhere in
    // windows of their own where a stretch holds at least MAP_FROM bytes. A map that fails, or a
    // file that shrank under its map, hands the rest to reading, which then gives what it gives for
    // the bytes still there.
    bool mapped = false;
    const dos::View* view = nullptr;
};

// The least a stretch must hold to be mapped in a window of its own rather
// than read, and the most one such window maps.
constexpr std::uint64_t MAP_FROM = 1u << 20;
constexpr std::uint64_t MAP_WINDOW = 16u << 20;
constexpr std::uint64_t MAP_ALIGNMENT = 2u << 20;

// Where the first undecided start of the last count lies in its input, once
// `read` bytes had been read: a count that starts there afresh goes on as
// the count would have gone on, whatever the string.
std::uint64_t undecided_from(const ScanBuffer& buffer, std::uint64_t read);

// Counts the occurrences in everything the source delivers, or returns
// nothing when a read failed.
std::optional<std::uint64_t> count_occurrences(const PreparedString& needle, ScanBuffer& buffer,
                                               InputSource& source);

}  // namespace duoscan::scan
