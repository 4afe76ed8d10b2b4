#include "threads/events.h"

#include <chrono>
#include <thread>

#include "dos/threads.h"

namespace duoscan::threads {

namespace {

// How long a wait looks at its count, first in a tight loop and then giving
// the processor away between looks, before it blocks: a hand-over usually
// takes less, and blocking costs the waker a system call and the waiter a
// wake-up. Chosen; a wait at a FIFO or a stalled reader lasts far longer.
constexpr int SPINS = 1000;
constexpr std::chrono::steady_clock::duration SPIN_TIME = std::chrono::microseconds(200);

}  // namespace

void Events::wait(std::uint32_t seen)
{
    const auto give_up = std::chrono::steady_clock::now() + SPIN_TIME;
    for (int spin = 0; count_.load() == seen; ++spin) {
        if (spin >= SPINS) {
            if (std::chrono::steady_clock::now() > give_up) {
                break;
            }
            std::this_thread::yield();
        }
    }
    if (count_.load() != seen) {
        return;
    }
    ++waiters_;
    while (count_.load() == seen) {
        dos::wait_for_change(count_, seen);
    }
    --waiters_;
}

void Events::signal()
{
    ++count_;
    if (waiters_.load() != 0) {
        dos::wake_waiters(count_);
    }
}

}  // namespace duoscan::threads
