#include "scan/read_loop.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace duoscan::scan {

namespace {

// One count of mapped bytes, with what it leaves undecided copied out, so
// that a fault cuts nothing short that the caller keeps.
struct MappedCount {
    const PreparedString& needle;
    KernelState kernel;
    const Byte* data;
    std::size_t size;
    std::uint64_t count = 0;
    std::size_t decided = 0;
    std::array<Byte, MAX_SEARCH_LENGTH> tail = {};
};

// A read's worth at a time, as the reads go: the kernel chooses its method
// between two counts, from what the data has shown so far.
void count_mapped_bytes(void* context)
{
    MappedCount& work = *static_cast<MappedCount*>(context);
    std::size_t decided = 0;
    for (std::size_t end = 0; end < work.size;) {
        end = std::min(work.size, end + READ_SIZE);
        decided = count_in(work.needle, work.kernel, work.data, end, decided, work.count);
    }
    work.decided = decided;
    std::memcpy(work.tail.data(), work.data + decided, work.size - decided);
}

// Counts the source's next stretch in place, from its first undecided start
// to the end of a window, and leaves the buffer as a read of that stretch
// would have. False, with nothing counted, where the stretch is to be read:
// at the file's end (the read sees it), and from here on after too short a
// stretch, a map that failed or a file that shrank.
[[maybe_unused]] bool count_in_place(const PreparedString& needle, ScanBuffer& buffer,
                                     InputSource& source, std::uint64_t& count)
{
    const std::size_t kept = buffer.data_end - buffer.window_start;
    const std::uint64_t from = source.offset - kept;
    std::uint64_t end = source.offset + std::min(source.limit, MAP_WINDOW);
    const dos::View* view = source.view;
    std::optional<dos::View> own;
    const Byte* data = nullptr;
    if (view != nullptr && from >= view->offset && source.offset < view->offset + view->length) {
        // The view ends where the file did when it was mapped; a file that
        // shrank since is caught after the count.
        end = std::min(end, view->offset + view->length);
        data = view->bytes + (from - view->offset);
    } else {
        std::optional<dos::FileInfo> before = dos::file_info(source.handle);
        if (!before) {
            source.mapped = false;
            return false;
        }
        end = std::min(end, before->size);
        if (end <= source.offset) {
            return false;
        }
        if (end - source.offset < MAP_FROM) {
            source.mapped = false;  // the rest is read
            return false;
        }
        // From a multiple of the largest block the file cache maps at once
        // (2 MiB), so that whole blocks lie in the window and map with one
        // fault each; the bytes before `from` are never touched.
        const std::uint64_t aligned = from - from % MAP_ALIGNMENT;
        own = dos::map_view(source.handle, aligned, static_cast<std::size_t>(end - aligned));
        if (!own) {
            source.mapped = false;
            return false;
        }
        data = own->bytes + (from - aligned);
    }
    const std::size_t size = static_cast<std::size_t>(end - from);
    MappedCount work{needle, source.kernel, data, size};
    const bool whole = dos::run_guarded(count_mapped_bytes, &work);
    // A file cut shorter than the window, even within its last page (which
    // maps as zeros behind the end, without a fault), is read instead.
    std::optional<dos::FileInfo> after = dos::file_info(source.handle);
    if (own) {
        dos::unmap_view(*own);
    }
    if (!whole || !after || after->size < end) {
        source.mapped = false;
        return false;
    }
    source.kernel = work.kernel;
    count += work.count;
    const std::size_t tail = size - work.decided;
    std::memcpy(buffer.bytes.data() + READ_AT, work.tail.data(), tail);
    buffer.data_start = READ_AT;
    buffer.data_end = READ_AT + tail;
    buffer.window_start = READ_AT;
    source.limit -= end - source.offset;
    source.offset = end;
    return true;
}

}  // namespace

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
        if constexpr (dos::HAS_MAPPING) {
            if (source.mapped && count_in_place(needle, buffer, source, count)) {
                continue;
            }
        }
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
