// Mapping: whether a large ordinary file is worth mapping, and the read
// loop's step that counts a stretch in place instead of reading it (the
// views that the parts of one file share: scan/shared_views.h).
// Where the platform maps no files (dos::HAS_MAPPING) nothing is ever
// mapped and every file is read.
//
// A file that shrinks while it is mapped gives what reading gives for the
// bytes still there: a fault on a page that went ends only the stretch in
// hand, which is then read, and so is the rest; a map that fails is a read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dos/files.h"
#include "dos/mapping.h"
#include "kernel/kernel.h"
#include "scan/capacities.h"

namespace duoscan::scan {

// How the file cache holds an ordinary file from `from` to its `size`, as
// probes spread over it show: in large blocks, where mapping it costs less
// than reading it; in single pages (or the file is too small to probe, or
// the platform maps no files), where reading costs less; or not all of it,
// where it is read from the disk, best in long runs.
enum class FileCache { LARGE_BLOCKS, SMALL_PAGES, NOT_HELD };
FileCache probe_file_cache(dos::Handle handle, std::uint64_t from, std::uint64_t size);

// One stretch of a mapped source, as the read loop asks for it: from the
// first undecided start `from` of its count, whose reads stand at `offset`,
// at most `wanted` bytes past `offset`.
struct StretchWanted {
    dos::Handle handle;
    const dos::View* view;  // the source's shared view, if any
    const Capacities& capacities;
    std::uint64_t from;
    std::uint64_t offset;
    std::uint64_t wanted;
};

// What a stretch counted in place leaves: where it ended, what it counted,
// what the kernel learnt, and the bytes it left undecided, copied out.
struct StretchCounted {
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    kernel::KernelState kernel = {};
    std::size_t tail_size = 0;
    std::array<Byte, MAX_SEARCH_LENGTH> tail;
};

enum class InPlace {
    COUNTED,    // `counted` holds the stretch
    READ,       // nothing counted: this stretch is to be read (the file's end)
    READ_REST,  // nothing counted: this stretch and all after it are to be read
};

// Counts one stretch in place, to the end of a window, of the shared view,
// or of the file. Nothing is counted where the stretch is too short to be
// worth a map, the map failed or the file shrank under it.
InPlace count_in_place(const kernel::PreparedString& needle, const kernel::KernelState& kernel,
                       const StretchWanted& stretch, StretchCounted& counted);

}  // namespace duoscan::scan
