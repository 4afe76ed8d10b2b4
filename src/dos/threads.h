// Threads, waits, memory for a thread's buffer, and the processors the run
// may use. An operating-system service, as output.h; each system
// implements it in its folder's threads.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/types.h"

namespace duoscan::dos {

// Whether the platform has threads; the build says. Without them nothing is
// read ahead or in parts, and that code is not even built in.
constexpr bool HAS_THREADS = DUOSCAN_HAS_THREADS;

// For reading several inputs, or several parts of one, at once. Each of
// these services, as the looks and the opens for reading ahead (files.h),
// reports a resource it cannot get instead of ending the run: a thread that
// does not start, a descriptor that is not there, means less work at once,
// never another result. MS-DOS has no threads: there the walk is sequential
// and none of these is asked for more than "none".

// A started thread, until it was waited for or let go.
using Thread = std::uintptr_t;

// What a thread runs: a task of the caller's, which must stay until the
// thread is done with it.
class ThreadTask {
public:
    virtual void run() = 0;

protected:
    ~ThreadTask() = default;
};

// Starts a thread, with a small stack, that runs task.run(). Nothing when
// the system gives no thread (a process limit, no memory for its stack);
// the caller then does that work itself.
std::optional<Thread> start_thread(ThreadTask& task);

// Waits for the thread to end.
void wait_for_thread(Thread thread);

// Lets the thread go on without anyone waiting for it: its end frees it.
void detach_thread(Thread thread);

// Memory for a thread's own buffer, aligned to `alignment`, or nothing when
// there is none: it never ends the run, where the new-handler would.
Byte* try_allocate(std::size_t size, std::size_t alignment);
void release(Byte* memory);

// Blocks the calling thread while `word` holds `seen`, without using the
// processor. May also return when nothing changed; callers look again.
void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen);

// Wakes every thread blocked on `word`. Change the word first.
void wake_waiters(std::atomic<std::uint32_t>& word);

// The processors this process may run on (its affinity), or fewer where
// a quota on its processor time allows fewer (Linux control groups), at
// least 1.
std::size_t processor_count();

}  // namespace duoscan::dos
