// Fuzzes the count. The input holds the string's length (two bytes), the
// read size (two bytes), the string, and the data. The data is read through
// the real buffer from an in-memory file in reads of that size, as the
// program reads (every read full but the last), and the count must equal a
// plain reference count; so must every kernel variant on the data whole,
// and the count in parts on several threads.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kernel/kernel.h"
#include "kernel/methods.h"
#include "scan/parts.h"
#include "scan/read_loop.h"
#include "seeds.h"

namespace {

duoscan::scan::ScanBuffer buffer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace duoscan;
    if (size < 5) {
        return 0;
    }
    std::size_t length = 1 + ((data[0] | (data[1] << 8)) % MAX_SEARCH_LENGTH);
    std::size_t read_size = 1 + ((data[2] | (data[3] << 8)) % 20000);
    if (read_size > scan::READ_SIZE) {
        read_size = scan::READ_SIZE;
    }
    data += 4;
    size -= 4;
    length = std::min(length, size);
    SearchString search;
    std::memcpy(search.bytes.data(), data, length);
    search.length = length;
    const std::string_view needle{reinterpret_cast<const char*>(data), length};
    const std::string_view input{reinterpret_cast<const char*>(data + length), size - length};
    const std::uint64_t expected = duoscan::testing::naive_count(needle, input);

    static int file = ::memfd_create("scan-fuzz", 0);
    if (file < 0 || ::ftruncate(file, 0) != 0 ||
        ::pwrite(file, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        ::lseek(file, 0, SEEK_SET) != 0) {
        std::abort();
    }
    const scan::Source source{.handle = file, .capacities = {.read_size = read_size}};
    scan::Cursor cursor;
    const kernel::PreparedString prepared = kernel::prepare_string(search.view());
    std::optional<std::uint64_t> counted = scan::count_on(prepared, source, cursor, buffer);
    if (!counted || *counted != expected) {
        std::abort();
    }

    // In parts, of a size and on a number of threads the input chooses
    // (the read size's bytes), for every string: those that can overlap
    // themselves through the join of the parts; read or mapped.
    {
        const std::uint64_t part_size = 1 + read_size % 5000;
        const std::size_t threads = 1 + read_size % 4;
        std::optional<std::uint64_t> in_parts = scan::count_in_parts(
            prepared,
            scan::PartsWanted{.handle = file,
                              .from = 0,
                              .size = input.size(),
                              .mapped = read_size % 2 == 0,
                              .threads = threads,
                              .capacities = {.read_size = 1 + read_size % 3000,
                                             .part_size = part_size,
                                             .view_parts = 1 + read_size % 5,
                                             .window_parts = 1 + read_size % 7}},
            buffer);
        if (!in_parts || *in_parts != expected) {
            std::abort();
        }
    }

    const auto* bytes = reinterpret_cast<const Byte*>(input.data());
    for (const kernel::Variant& variant : kernel::runnable_variants()) {
        std::uint64_t count = 0;
        kernel::KernelState state;
        if (length == 1) {
            variant.count_byte(search.bytes[0], bytes, input.size(), 0, count);
        } else {
            variant.count_filtered(prepared, state, bytes, input.size(), 0, count);
        }
        std::uint64_t linear = 0;
        if (length >= 2) {
            variant.count_two_way(prepared, bytes, input.size(), 0, linear);
        } else {
            linear = count;
        }
        std::uint64_t dense = count;
        if (prepared.dense_allowed && input.size() >= length) {
            dense = 0;
            variant.count_dense(prepared, bytes, input.size(), 0, dense);
        }
        if (count != expected || linear != expected || dense != expected) {
            std::abort();
        }
    }
    return 0;
}
