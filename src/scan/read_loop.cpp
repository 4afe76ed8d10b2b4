/*
 * Counts a string's occurrences in one input stretch by stretch, in place where the source is
 * mapped and otherwise by reads into the fixed buffer. Both ways leave the offset, the kernel
 * state and the undecided tail in the same form, so that one can take over from the other between
 * stretches. A later call with the same cursor must therefore get the same buffer, untouched in
 * between.
 */
#include "scan/read_loop.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "scan/mapping.h"

namespace duoscan::scan {

namespace {

// Counts the cursor's next stretch in place where the source is mapped,
// and leaves the buffer as a read of that stretch would have. False, with
// nothing counted, where the stretch is to be read.
bool counted_in_place(const PreparedString& needle, const Source& source, Cursor& cursor,
                      ScanBuffer& buffer, std::uint64_t wanted, std::uint64_t& count)
{
    if (!dos::HAS_MAPPING || source.kind != Source::Kind::MAPPED || cursor.reading) {
        return false;
    }
    const StretchWanted stretch{.handle = source.handle,
                                .view = source.view,
                                .capacities = source.capacities,
                                .from = undecided_from(buffer, cursor),
                                .offset = cursor.offset,
                                .wanted = wanted};
    StretchCounted counted;
    const InPlace outcome = count_in_place(needle, cursor.kernel, stretch, counted);
    if (outcome != InPlace::COUNTED) {
        // Only READ_REST ends the attempts at mapping for this cursor; after any other refusal one
        // read is made and mapping is tried again.
        cursor.reading = outcome == InPlace::READ_REST;
        return false;
    }
    cursor.kernel = counted.kernel;
    cursor.offset = counted.end;
    count += counted.count;
    // The tail lies where read bytes would, with the window at its start, so the next read carries
    // all of it over.
    std::memcpy(buffer.bytes.data() + READ_AT, counted.tail.data(), counted.tail_size);
    buffer.data_start = READ_AT;
    buffer.data_end = READ_AT + counted.tail_size;
    buffer.window_start = READ_AT;
    return true;
}

}  // namespace

std::optional<std::uint64_t> count_on(const PreparedString& needle, const Source& source,
                                      Cursor& cursor, ScanBuffer& buffer, std::uint64_t wanted)
{
    const std::size_t read_size = source.capacities.read_size;
    assert(read_size >= 1 && read_size <= READ_SIZE);
    std::uint64_t count = 0;
    if (!cursor.begun) {
        buffer.data_end = READ_AT;
        buffer.window_start = READ_AT;
        cursor.begun = true;
    }
    // The min keeps the sum from wrapping: at offset 100 an unlimited request stops at UNLIMITED,
    // not at 99.
    const std::uint64_t stop = cursor.offset + std::min(wanted, UNLIMITED - cursor.offset);
    while (!cursor.ended && cursor.offset < stop) {
        const std::uint64_t left = stop - cursor.offset;
        if (counted_in_place(needle, source, cursor, buffer, left, count)) {
            continue;
        }
        // Carry the undecided tail over to just before the read and read.
        const std::size_t kept = buffer.data_end - buffer.window_start;
        assert(kept < needle.length);
        Byte* const read_to = buffer.bytes.data() + READ_AT;
        // The ranges can overlap after a tiny read: with 4 bytes kept and 1 read, the tail moves
        // down by one byte, hence memmove.
        std::memmove(read_to - kept, buffer.bytes.data() + buffer.window_start, kept);
        const std::size_t asked =
            static_cast<std::size_t>(std::min<std::uint64_t>(read_size, left));
        std::optional<std::size_t> got =
            source.kind == Source::Kind::IN_ORDER
                ? dos::read(source.handle, read_to, asked)
                : dos::read_at(source.handle, cursor.offset, read_to, asked);
        if (!got) {
            return std::nullopt;
        }
        // Compared with what was asked, not with read_size, since the last read before `stop` may
        // ask for less. Data that ends exactly on a full read is noticed only by the next one,
        // which gets 0 bytes.
        cursor.ended = *got < asked;
        cursor.offset += *got;
        buffer.data_start = READ_AT - kept;
        buffer.data_end = READ_AT + *got;
        const std::size_t size = buffer.data_end - buffer.data_start;
        buffer.window_start =
            buffer.data_start + kernel::count_in(needle, cursor.kernel,
                                                 buffer.bytes.data() + buffer.data_start, size, 0,
                                                 count);
    }
    return count;
}

// With the offset at 100 and 3 bytes undecided this is 97.
std::uint64_t undecided_from(const ScanBuffer& buffer, const Cursor& cursor)
{
    return cursor.offset - (buffer.data_end - buffer.window_start);
}

}  // namespace duoscan::scan
