// Mapping files into memory, where the platform does: Linux, in its
// mapping.cpp; Windows and MS-DOS answer "none"
// (windows_and_msdos_without_mapping.cpp). An operating-system service,
// as output.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/types.h"
#include "dos/files.h"

namespace duoscan::dos {

// Whether the platform maps files into memory (Linux); the build says.
// Elsewhere files are only read, and the services below answer "none":
// no map, no probe, and guarded work that is never cut short.
constexpr bool HAS_MAPPING = DUOSCAN_HAS_MAPPING;

// Bytes of an open ordinary file mapped read-only into memory: the pages
// are the system's file cache itself, so nothing is copied.
struct View {
    const Byte* bytes = nullptr;  // the file's byte at `offset`
    std::uint64_t offset = 0;
    std::size_t length = 0;      // bytes from `offset` on
    const Byte* base = nullptr;  // for unmap_view
    std::size_t mapped = 0;
};

// Maps `length` (at least 1) bytes from `offset` on. Nothing when the system
// refuses (no address space for it, a file of the system's own, any other
// error): the caller then reads. A page that the file no longer holds, once
// it shrank, faults when touched; only run_guarded may touch a view.
std::optional<View> map_view(Handle handle, std::uint64_t offset, std::size_t length);
void unmap_view(const View& view);

// What mapping `length` bytes of the file from `offset` on costs where the
// file's pages are in the file cache: whether the cache holds all of them,
// and if so, the page faults that touching every page took (the pages are
// unmapped after). Pages the cache does not hold are never touched, which
// would read them in from the disk one fault after the other. Nothing
// where the map failed or the file shrank under it.
struct CacheProbe {
    bool resident = false;
    std::uint64_t faults = 0;  // where resident
};
std::optional<CacheProbe> probe_cache(Handle handle, std::uint64_t offset, std::size_t length);

// Work that may touch the pages of a view.
class GuardedWork {
public:
    virtual void run() = 0;

protected:
    ~GuardedWork() = default;
};

// Runs work.run() in the calling thread and returns true; or returns false
// as soon as the work touched a page of a view that the file no longer
// holds, cutting it short anywhere, whatever signal state the parent left.
// The work must therefore hold no resource, and the caller must not trust
// what it wrote when it comes back false. Any thread may run guarded work
// at once.
bool run_guarded(GuardedWork& work);

// Runs work() so.
template <class Work>
bool run_guarded(Work& work)
{
    struct Call final : GuardedWork {
        explicit Call(Work& work) : work(work) {}
        void run() override { work(); }
        Work& work;
    } call{work};
    return run_guarded(static_cast<GuardedWork&>(call));
}

}  // namespace duoscan::dos
