#include "reference_scan.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace duoscan::testing {

namespace {

constexpr std::size_t MAX_LENGTH = 1024;

enum class Refill { FIRST, SLIDE, AFTER_MATCH };

struct Scan {
    std::string_view needle;
    std::string_view data;
    std::size_t read_size;
    std::size_t delivered = 0;  // bytes of data read so far

    std::vector<char> bytes;       // one read plus room for the carried-over window
    std::size_t data_end = 0;      // one past the last valid byte
    std::size_t scan = 0;          // last byte of the candidate window
    std::size_t window_start = 0;  // first byte of the candidate window

    std::size_t read(std::size_t at)
    {
        std::size_t n = std::min(read_size, data.size() - delivered);
        std::memcpy(bytes.data() + at, data.data() + delivered, n);
        delivered += n;
        return n;
    }

    // True when a whole candidate window is buffered afterwards. With reads
    // shorter than the needle, reads are repeated until one is.
    bool refill(Refill mode)
    {
        const std::size_t length = needle.size();
        std::size_t read_at = 0;
        if (mode == Refill::AFTER_MATCH) {
            if (scan + length <= data_end) {
                window_start = scan;
                scan += length - 1;
                return true;
            }
            read_at = data_end - scan;
            std::memmove(bytes.data(), bytes.data() + scan, read_at);
        } else if (mode == Refill::SLIDE) {
            read_at = data_end - window_start;
            std::memmove(bytes.data(), bytes.data() + window_start, read_at);
        }
        data_end = read_at;
        std::size_t got = 0;
        do {
            got = read(data_end);
            data_end += got;
        } while (data_end < length && got == read_size);
        scan = length - 1;
        window_start = 0;
        return scan < data_end;
    }

    bool window_matches() const
    {
        return std::memcmp(bytes.data() + scan - needle.size(), needle.data(), needle.size()) == 0;
    }
};

}  // namespace

std::uint64_t reference_scan(std::string_view needle, std::string_view data, std::size_t read_size)
{
    assert(!needle.empty() && needle.size() <= MAX_LENGTH && read_size >= 1);
    Scan s;
    s.needle = needle;
    s.data = data;
    s.read_size = read_size;
    s.bytes.resize(read_size + MAX_LENGTH);
    const char last = needle.back();
    std::uint64_t count = 0;
    if (!s.refill(Refill::FIRST)) {
        return 0;
    }
    for (;;) {
        if (s.scan == s.data_end && !s.refill(Refill::SLIDE)) {
            break;
        }
        char byte = s.bytes[s.scan++];
        if (byte == last && s.window_matches()) {
            ++count;
            if (!s.refill(Refill::AFTER_MATCH)) {
                break;
            }
        } else {
            ++s.window_start;
        }
    }
    return count;
}

}  // namespace duoscan::testing
