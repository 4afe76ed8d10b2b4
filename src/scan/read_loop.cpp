#include "scan/read_loop.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace duoscan::scan {

std::optional<std::uint64_t> count_occurrences(const PreparedString& needle, ScanBuffer& buffer,
                                               InputSource& source)
{
    assert(source.read_size >= 1 && source.read_size <= READ_SIZE);
    std::uint64_t count = 0;
    if (!source.resume) {
        buffer.data_end = READ_AT;
        buffer.window_start = READ_AT;
    }
    while (!source.ended && source.limit > 0) {
        // Carry the undecided tail over to just before the read and read.
        const std::size_t kept = buffer.data_end - buffer.window_start;
        assert(kept < needle.length);
        Byte* const read_to = buffer.bytes.data() + READ_AT;
        std::memmove(read_to - kept, buffer.bytes.data() + buffer.window_start, kept);
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(source.read_size, source.limit));
        std::optional<std::size_t> got =
            source.positional ? dos::read_at(source.handle, source.offset, read_to, wanted)
                              : dos::read(source.handle, read_to, wanted);
        if (!got) {
            return std::nullopt;
        }
        source.ended = *got < wanted;
        source.offset += *got;
        source.limit -= *got;
        buffer.data_start = READ_AT - kept;
        buffer.data_end = READ_AT + *got;
        const std::size_t size = buffer.data_end - buffer.data_start;
        buffer.window_start =
            buffer.data_start + count_in(needle, source.kernel,
                                         buffer.bytes.data() + buffer.data_start, size, 0, count);
    }
    return count;
}

std::uint64_t undecided_from(const ScanBuffer& buffer, std::uint64_t read)
{
    return read - (buffer.data_end - buffer.window_start);
}

}  // namespace duoscan::scan
