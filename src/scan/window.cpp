// The scan compares each byte with the last byte of the search string and
// only on equality compares the whole window ending there.
#include "scan/window.h"

#include <cassert>
#include <cstring>

namespace duoscan::scan {

namespace {

enum class Refill {
    FIRST,        // first fill of an input
    SLIDE,        // the scan reached data_end
    AFTER_MATCH,  // an occurrence was just counted
};

enum class Fill {
    WINDOW,  // a full candidate window is buffered
    END,     // the data ended before one
    FAILED,  // the read failed
};

// Moves the bytes from `from` to data_end to the front of the buffer and
// returns where the next read goes.
std::size_t carry_over(ScanBuffer& buffer, std::size_t from)
{
    std::size_t kept = buffer.data_end - from;
    std::memmove(buffer.bytes.data(), buffer.bytes.data() + from, kept);
    return kept;
}

Fill refill(Refill mode, std::size_t length, ScanBuffer& buffer, InputSource& source)
{
    std::size_t read_at = 0;
    switch (mode) {
    case Refill::AFTER_MATCH:
        // scan points at the byte after the occurrence: the next window
        // starts there, and may be buffered whole already.
        if (buffer.scan + length <= buffer.data_end) {
            buffer.window_start = buffer.scan;
            buffer.scan += length - 1;
            return Fill::WINDOW;
        }
        read_at = carry_over(buffer, buffer.scan);
        break;
    case Refill::SLIDE:
        read_at = carry_over(buffer, buffer.window_start);
        break;
    case Refill::FIRST:
        break;
    }
    // Read until a whole window is buffered or the data has ended; with
    // reads of at least `length` bytes, as in production, that is one read.
    buffer.data_end = read_at;
    while (buffer.data_end < length && !source.ended) {
        assert(buffer.data_end + source.read_size <= buffer.bytes.size());
        std::optional<std::size_t> got = dos::read(
            source.handle, buffer.bytes.data() + buffer.data_end, source.read_size);
        if (!got) {
            return Fill::FAILED;
        }
        buffer.data_end += *got;
        source.ended = *got < source.read_size;
    }
    buffer.window_start = 0;
    buffer.scan = length - 1;
    return buffer.scan < buffer.data_end ? Fill::WINDOW : Fill::END;
}

// True when the length bytes that end just before scan are the string.
bool window_matches(const SearchString& search, const ScanBuffer& buffer)
{
    return std::memcmp(buffer.bytes.data() + buffer.scan - search.length, search.bytes.data(),
                       search.length) == 0;
}

}  // namespace

std::optional<std::uint64_t> count_occurrences(const SearchString& search, ScanBuffer& buffer,
                                               InputSource& source)
{
    assert(search.length >= 1 && search.length <= MAX_SEARCH_LENGTH);
    const std::size_t length = search.length;
    const Byte last = search.bytes[length - 1];
    std::uint64_t count = 0;
    Fill fill = refill(Refill::FIRST, length, buffer, source);
    while (fill == Fill::WINDOW) {
        assert(buffer.scan - buffer.window_start == length - 1);
        if (buffer.scan == buffer.data_end) {
            fill = refill(Refill::SLIDE, length, buffer, source);
            continue;
        }
        Byte byte = buffer.bytes[buffer.scan++];
        if (byte == last && window_matches(search, buffer)) {
            ++count;
            fill = refill(Refill::AFTER_MATCH, length, buffer, source);
        } else {
            ++buffer.window_start;
        }
    }
    if (fill == Fill::FAILED) {
        return std::nullopt;
    }
    return count;
}

}  // namespace duoscan::scan
