// What the files of the Linux services share beside the interface: the
// retry of a call that failed for a passing reason, the file standard
// output writes to, and the signals that end a run.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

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

// Takes note of the file standard output writes to, as a look at it showed
// it (`output`), for is_standard_output: at the start, before any input is
// opened, as an input opened where standard output is closed takes its
// descriptor.
void note_standard_output(const struct stat& output);

// The signals that end a run after it wrote out the whole lines of output
// it holds (output.cpp): only the main thread takes them, so a helper
// starts with them blocked.
sigset_t ending_signals();

}  // namespace duoscan::dos::on_linux
