/*
 * Finds a part's view by dividing its number by the parts per view, lets neighbouring parts share
 * that view, and counts them down until the last one unmaps it. The slots of in_use_ are shared
 * between the counting threads and change under lock_. Each take needs one done for the same part,
 * once its bytes are no longer used.
 */
#include "scan/shared_views.h"

#include <algorithm>
#include <cstdint>

namespace duoscan::scan {

SharedViews::SharedViews(dos::Handle handle, std::uint64_t from, std::size_t parts,
                         const Capacities& capacities, std::uint64_t reach, bool mapped)
    : handle_(handle),
      from_(from),
      parts_(parts),
      part_size_(capacities.part_size),
      view_parts_(capacities.view_parts),
      reach_(reach),
      mapped_(dos::HAS_MAPPING && mapped)
{
}

// Unmaps views whose parts were not all done; takes no lock, so no thread may still be counting.
SharedViews::~SharedViews()
{
    for (InUse& entry : in_use_) {
        if (entry.view) {
            dos::unmap_view(*entry.view);
        }
    }
}

const dos::View* SharedViews::take(std::size_t part)
{
    if (!mapped_) {
        return nullptr;
    }
    const std::size_t view = part / view_parts_;
    const threads::Lock::Held held(lock_);
    InUse* free = nullptr;
    // Goes on past a free slot, as the view may sit in a later one.
    for (InUse& entry : in_use_) {
        if (entry.taken && entry.number == view) {
            return entry.view ? &*entry.view : nullptr;
        }
        if (!entry.taken && free == nullptr) {
            free = &entry;
        }
    }
    if (free == nullptr) {
        return nullptr;
    }
    // With 10 parts, 4 to a view, view 2 holds parts 8 and 9, so its parts_left starts at 2.
    const std::size_t first = view * view_parts_;
    const std::size_t last = std::min(parts_, first + view_parts_);
    // From a multiple of MAP_ALIGNMENT, as count_in_place maps, and on past
    // the view's last part as far as its reads go.
    const std::uint64_t start = from_ + first * part_size_;
    const std::uint64_t aligned = start - start % MAP_ALIGNMENT;
    const std::uint64_t end = std::min(from_ + last * part_size_ + reach_, size_now());
    *free = InUse{.number = view, .taken = true, .parts_left = last - first, .view = std::nullopt};
    // If nothing is mapped the slot stays taken, so the view's other parts get null without
    // another try.
    if (end > start && end - aligned <= SIZE_MAX) {
        free->view = dos::map_view(handle_, aligned, static_cast<std::size_t>(end - aligned));
    }
    return free->view ? &*free->view : nullptr;
}

void SharedViews::done(std::size_t part)
{
    if (!mapped_) {
        return;
    }
    const std::size_t view = part / view_parts_;
    std::optional<dos::View> gone;
    {
        // Only the slot is freed under the lock; unmapping afterwards keeps no other thread
        // waiting.
        const threads::Lock::Held held(lock_);
        for (InUse& entry : in_use_) {
            if (entry.taken && entry.number == view && --entry.parts_left == 0) {
                gone = entry.view;
                entry = InUse{};
            }
        }
    }
    if (gone) {
        dos::unmap_view(*gone);
    }
}

std::uint64_t SharedViews::size_now() const
{
    std::optional<dos::FileInfo> info = dos::file_info(handle_);
    // A size of 0 leaves take with an end not past its start, so it maps nothing.
    return info ? info->size : 0;
}

}  // namespace duoscan::scan
