#include "scan/mapping.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace duoscan::scan {

namespace {

// The page cache holds a file read in from disk in large blocks, which map
// with few page faults, and a file written in small writes in single pages,
// which fault in every 64 KiB (the system maps that much around a fault);
// the blocks of a file read in grow from small ones at its start, and the
// pattern restarts where a read began. Faults cost: mapped, 512 MiB of
// single pages took 1.6 times as long as read, on 15 threads 2.5 times;
// large blocks 0.8 and 0.85 times. So up to MAX_PROBES stretches of
// PROBE_SIZE bytes (one block of the largest size) spread over what is
// left of a large ordinary file, each from a multiple of MAP_ALIGNMENT as
// the windows are mapped, are mapped and touched, one for each
// BYTES_PER_PROBE; the file is mapped where at least half of them took at
// most MAPPED_FAULTS_PER_MIB faults per MiB: single pages take 16 here,
// large blocks under 3. A probe costs a file of single pages 0.4 ms. One
// probe of the middle alone read a cached 1 GiB file whose middle block
// happened to be small, where mapping it took 66.9 ms on one processor
// against 93.4 ms read.
constexpr std::uint64_t PROBE_SIZE = 2u << 20;
constexpr std::uint64_t MAPPED_FAULTS_PER_MIB = 4;
constexpr std::uint64_t MAX_PROBES = 4;
constexpr std::uint64_t BYTES_PER_PROBE = 64u << 20;

}  // namespace

FileCache probe_file_cache(dos::Handle handle, std::uint64_t from, std::uint64_t size)
{
    if (!dos::HAS_MAPPING || size < from || size - from < 2 * PROBE_SIZE + MAP_ALIGNMENT) {
        return FileCache::SMALL_PAGES;
    }
    const std::uint64_t length = size - from;
    const std::uint64_t probes = std::clamp<std::uint64_t>(length / BYTES_PER_PROBE, 1, MAX_PROBES);
    std::uint64_t cheap = 0;
    for (std::uint64_t k = 1; k <= probes; ++k) {
        const std::uint64_t at = from + length / (probes + 1) * k;
        std::optional<dos::CacheProbe> probe =
            dos::probe_cache(handle, at - at % MAP_ALIGNMENT, PROBE_SIZE);
        if (!probe) {
            return FileCache::SMALL_PAGES;  // no map, or the file shrank under it: read
        }
        if (!probe->resident) {
            return FileCache::NOT_HELD;
        }
        cheap += probe->faults * (1u << 20) <= MAPPED_FAULTS_PER_MIB * PROBE_SIZE ? 1 : 0;
    }
    return 2 * cheap >= probes ? FileCache::LARGE_BLOCKS : FileCache::SMALL_PAGES;
}

InPlace count_in_place(const kernel::PreparedString& needle, const kernel::KernelState& kernel,
                       const StretchWanted& stretch, StretchCounted& counted)
{
    if constexpr (!dos::HAS_MAPPING) {
        return InPlace::READ_REST;
    }
    const std::uint64_t from = stretch.from;
    std::uint64_t end = stretch.offset + std::min(stretch.wanted, stretch.capacities.map_window);
    const dos::View* view = stretch.view;
    std::optional<dos::View> own;
    const Byte* data = nullptr;
    if (view != nullptr && from >= view->offset && stretch.offset < view->offset + view->length) {
        // The view ends where the file did when it was mapped; a file that
        // shrank since is caught after the count.
        end = std::min(end, view->offset + view->length);
        data = view->bytes + (from - view->offset);
    } else {
        std::optional<dos::FileInfo> before = dos::file_info(stretch.handle);
        if (!before) {
            return InPlace::READ_REST;
        }
        end = std::min(end, before->size);
        if (end <= stretch.offset) {
            return InPlace::READ;
        }
        if (end - stretch.offset < stretch.capacities.map_from) {
            return InPlace::READ_REST;
        }
        // The bytes before `from` are never touched.
        const std::uint64_t aligned = from - from % MAP_ALIGNMENT;
        own = dos::map_view(stretch.handle, aligned, static_cast<std::size_t>(end - aligned));
        if (!own) {
            return InPlace::READ_REST;
        }
        data = own->bytes + (from - aligned);
    }
    // A read's worth at a time, as the reads go: the kernel chooses its
    // method between two counts, from what the data has shown so far. What
    // the work writes is its own until it is known whole, so that a fault
    // cuts nothing short that the caller keeps.
    const std::size_t size = static_cast<std::size_t>(end - from);
    const std::size_t step = stretch.capacities.read_size;
    StretchCounted work;
    work.kernel = kernel;
    auto count_stretch = [&] {
        std::size_t decided = 0;
        for (std::size_t upto = 0; upto < size;) {
            upto = std::min(size, upto + step);
            decided = kernel::count_in(needle, work.kernel, data, upto, decided, work.count);
        }
        work.tail_size = size - decided;
        std::memcpy(work.tail.data(), data + decided, work.tail_size);
    };
    const bool whole = dos::run_guarded(count_stretch);
    // A file cut shorter than the window, even within its last page (which
    // maps as zeros behind the end, without a fault), is read instead.
    std::optional<dos::FileInfo> after = dos::file_info(stretch.handle);
    if (own) {
        dos::unmap_view(*own);
    }
    if (!whole || !after || after->size < end) {
        return InPlace::READ_REST;
    }
    work.end = end;
    counted = work;
    return InPlace::COUNTED;
}

}  // namespace duoscan::scan
