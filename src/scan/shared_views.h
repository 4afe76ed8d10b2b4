// The views that the parts of one large file share, where it is counted
// in place (scan/mapping.h) by several threads at once (scan/fan_out.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "dos/files.h"
#include "dos/mapping.h"
#include "scan/capacities.h"
#include "threads/events.h"

namespace duoscan::scan {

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
