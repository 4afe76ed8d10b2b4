#include "scan/mapping.h"

#include <algorithm>
#include <cstring>

namespace duoscan::scan {

namespace {

// The page cache holds a file read in from disk in large blocks, which map
// with few page faults, and a file written in small writes in single pages,
// which fault in every 64 KiB (the system maps that much around a fault);
// the blocks of a file read in grow from small ones at its start. Faults
// cost: mapped, 512 MiB of single pages took 1.6 times as long as read, on
// 15 threads 2.5 times; large blocks 0.8 and 0.85 times. So PROBE_SIZE bytes
// (one block of the largest size) from the middle of what is left of a
// large ordinary file, from a multiple of MAP_ALIGNMENT as the windows are
// mapped, are mapped and touched, and the file is mapped where that took at
// most MAPPED_FAULTS_PER_MIB faults per MiB: single pages take 16 here,
// large blocks under 3. The probe costs a file of single pages 0.4 ms.
constexpr std::uint64_t PROBE_SIZE = 2u << 20;
constexpr std::uint64_t MAPPED_FAULTS_PER_MIB = 4;

}  // namespace

bool mapping_pays(dos::Handle handle, std::uint64_t from, std::uint64_t size)
{
    if (!dos::HAS_MAPPING || size < from || size - from < 2 * PROBE_SIZE + MAP_ALIGNMENT) {
        return false;
    }
    const std::uint64_t middle = from + (size - from) / 2;
    std::optional<std::uint64_t> faults =
        dos::faults_to_map(handle, middle - middle % MAP_ALIGNMENT, PROBE_SIZE);
    return faults && *faults * (1u << 20) <= MAPPED_FAULTS_PER_MIB * PROBE_SIZE;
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
