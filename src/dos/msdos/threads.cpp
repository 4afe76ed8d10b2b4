// Threads, waits and processors on MS-DOS: one processor, and no threads
// to start or to wait for.
#include "dos/threads.h"

namespace duoscan::dos {

// One program runs at a time, on one processor, with no threads: the walk
// is sequential, and nothing is read ahead or in parts.
std::size_t processor_count() { return 1; }
std::optional<Thread> start_thread(ThreadTask&) { return std::nullopt; }
void wait_for_thread(Thread) {}
void detach_thread(Thread) {}
Byte* try_allocate(std::size_t, std::size_t) { return nullptr; }
void release(Byte*) {}
void wait_for_change(const std::atomic<std::uint32_t>&, std::uint32_t) {}
void wake_waiters(std::atomic<std::uint32_t>&) {}

}  // namespace duoscan::dos
