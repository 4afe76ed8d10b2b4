// What the files of the Linux services share beside the interface: the
// retry of a call that failed for a passing reason, and the processors the
// run may use.
#pragma once

#include <poll.h>
#include <sched.h>

#include <cerrno>

namespace duoscan::dos::on_linux {

// After a read or a write that failed: whether to try it again. A call
// interrupted by a signal is; so is one on a descriptor that another
// process made non-blocking, once it is ready, as a blocking call would
// have waited. Anything else is a failure.
inline bool try_again(int fd, short ready_for)
{
    if (errno == EINTR) {
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, ready_for, 0};
        return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
    }
    return false;
}

// The processors the run may use, as its start found them; none where the
// system would not say.
const cpu_set_t& run_affinity();

}  // namespace duoscan::dos::on_linux
