// The processors on Linux: those of the process's affinity, or fewer where
// a control group's CPU quota allows fewer (cgroup.h).
#include <sched.h>

#include <algorithm>

#include "dos/dos.h"
#include "dos/linux/cgroup.h"
#include "dos/linux/on_linux.h"

namespace duoscan::dos {

namespace on_linux {

const cpu_set_t& run_affinity()
{
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0) {
            CPU_ZERO(&set);
        }
        return set;
    }();
    return allowed;
}

}  // namespace on_linux

// The processors of the affinity, or fewer where the control group's CPU
// quota allows fewer: a container given one processor's worth of time on
// many processors runs best as on one.
std::size_t processor_count()
{
    static const std::size_t count = [] {
        const auto affinity =
            static_cast<std::size_t>(std::max(1, CPU_COUNT(&on_linux::run_affinity())));
        return std::min(affinity, quota_processors().value_or(affinity));
    }();
    return count;
}

}  // namespace duoscan::dos
