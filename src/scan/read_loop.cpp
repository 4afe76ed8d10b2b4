#include "scan/read_loop.h"

#include <cassert>
#include <cstring>

#include "scan/kernel.h"

namespace duoscan::scan {

std::optional<std::uint64_t> count_occurrences(const SearchString& search, ScanBuffer& buffer,
                                               InputSource& source)
{
    assert(source.read_size >= 1 && source.read_size <= READ_SIZE);
    const Needle needle = prepare_needle(search);
    KernelState state;
    std::uint64_t count = 0;
    buffer.data_end = 0;
    buffer.window_start = 0;
    while (!source.ended) {
        // Carry the undecided tail over to the front and read behind it.
        std::size_t kept = buffer.data_end - buffer.window_start;
        assert(kept < search.length);
        std::memmove(buffer.bytes.data(), buffer.bytes.data() + buffer.window_start, kept);
        std::optional<std::size_t> got =
            dos::read(source.handle, buffer.bytes.data() + kept, source.read_size);
        if (!got) {
            return std::nullopt;
        }
        source.ended = *got < source.read_size;
        buffer.data_end = kept + *got;
        buffer.window_start =
            count_in(needle, state, buffer.bytes.data(), buffer.data_end, 0, count);
    }
    return count;
}

}  // namespace duoscan::scan
