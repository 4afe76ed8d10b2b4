// Reading one input through one fixed buffer and counting the occurrences of
// the search string in it (the counting rule is in kernel/kernel.h).
//
// Each read goes to the same place in the buffer; the bytes carried over
// from the previous one, those from the first start the kernel could not
// decide (fewer than the string's length), are moved to just before it, so
// that occurrences that span two reads are found.
//
// What is read is said in two records: the source, the fixed facts of where
// the bytes come from, set once by whoever opened the input; and the cursor,
// where the count stands, which only the read loop moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/types.h"
#include "dos/files.h"
#include "dos/mapping.h"
#include "kernel/kernel.h"
#include "scan/capacities.h"

namespace duoscan::scan {

using kernel::PreparedString;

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

// Where an input's bytes come from.
struct Source {
    enum class Kind {
        IN_ORDER,    // from the handle's own position on
        AT_OFFSETS,  // at the cursor's offsets, so that several threads can read one
                     // file; the handle's position is not to be relied on after that
        // An ordinary file read at offsets, where the platform maps files
        // (dos::HAS_MAPPING): its bytes are counted in place, in `view`
        // where that holds them (the parts of a file share one), elsewhere
        // in windows of their own (scan/mapping.h).
        MAPPED,
    };
    dos::Handle handle = dos::STANDARD_INPUT;
    Kind kind = Kind::IN_ORDER;
    const dos::View* view = nullptr;  // MAPPED only
    Capacities capacities = {};
};

// Where one count of a source stands. Once a read has come back short the
// data has ended and no further read is made, so that a terminal is not
// asked again after its end-of-file key. Only the read loop writes it.
struct Cursor {
    // Where the next positional read starts; from the handle's position,
    // the bytes read so far.
    std::uint64_t offset = 0;
    bool begun = false;    // the buffer holds what this count carries over
    bool ended = false;    // a read came back short
    bool reading = false;  // a mapped source is read from here on
    // What the kernel has learnt of this input so far: the method it counts
    // with, and what the filter has cost.
    kernel::KernelState kernel = {};
};

constexpr std::uint64_t UNLIMITED = std::numeric_limits<std::uint64_t>::max();

// Counts the occurrences in the next `wanted` bytes of the source, or up to
// its end, going on from where the cursor stands; a cursor not begun starts
// afresh at its offset. Returns the occurrences counted by this call, or
// nothing when a read failed.
std::optional<std::uint64_t> count_on(const PreparedString& needle, const Source& source,
                                      Cursor& cursor, ScanBuffer& buffer,
                                      std::uint64_t wanted = UNLIMITED);

// Where the first undecided start of the cursor's count lies in its input:
// a count that starts there afresh goes on as this one would have gone on,
// whatever the string.
std::uint64_t undecided_from(const ScanBuffer& buffer, const Cursor& cursor);

}  // namespace duoscan::scan
