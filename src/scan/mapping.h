// Mapping: whether a large ordinary file is worth mapping, the read loop's
// step that counts a stretch in place instead of reading it, and the views
// that the parts of one file share.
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
#include <optional>

#include "dos/files.h"
#include "dos/mapping.h"
#include "kernel/kernel.h"
#include "scan/capacities.h"
#include "threads/events.h"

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

// The views that the parts of one run share, `view_parts` parts to a view:
// a view is mapped when the first of its parts is counted and unmapped when
// the last is done, so that what is mapped at once, and its page tables,
// stay within a few views whatever the file's size. Parts are taken in
// order and a thread counts one at a time, so at most one view more than
// there are threads is in use at once. A part whose view did not map (or
// finds no room, which the bound rules out) is counted in windows of its
// own (count_in_place).
class SharedViews {
public:
    // The parts of `part_size` bytes from `from` on, each read `reach`
    // bytes past its end; none is mapped unless `mapped`.
    SharedViews(dos::Handle handle, std::uint64_t from, std::size_t parts,
                const Capacities& capacities, std::uint64_t reach, bool mapped);
    ~SharedViews();
    SharedViews(const SharedViews&) = delete;
    SharedViews& operator=(const SharedViews&) = delete;

    // The view that holds the part, mapped now if it is its first; none
    // where the run is not mapped or the view is not there.
    const dos::View* take(std::size_t part);

    // The part is done with its view; the last part of a view unmaps it.
    void done(std::size_t part);

private:
    // One view in use, by its place in the run.
    struct InUse {
        std::size_t number = 0;  // the view's place in the run, from 0
        bool taken = false;
        std::size_t parts_left = 0;  // its parts not done yet
        std::optional<dos::View> view;
    };

    // Where the file ends now: a view never maps past it.
    std::uint64_t size_now() const;

    dos::Handle handle_;
    std::uint64_t from_;
    std::size_t parts_;
    std::uint64_t part_size_;
    std::size_t view_parts_;
    std::uint64_t reach_;
    bool mapped_;
    threads::Lock lock_;  // held while a view is looked up or mapped
    std::array<InUse, MAX_HELPERS + 2> in_use_;
};

}  // namespace duoscan::scan
