// Shared by the services of Windows and MS-DOS, which map no files
// (dos::HAS_MAPPING): every file is read, so there is never a view, and
// guarded work is never cut short.
#include "dos/mapping.h"

namespace duoscan::dos {

std::optional<View> map_view(Handle, std::uint64_t, std::size_t) { return std::nullopt; }

void unmap_view(const View&) {}

std::optional<CacheProbe> probe_cache(Handle, std::uint64_t, std::size_t) { return std::nullopt; }

bool run_guarded(GuardedWork& work)
{
    work.run();
    return true;
}

}  // namespace duoscan::dos
