// Threads and waits on Linux: POSIX threads with a small stack, each
// started away from its creator's processor, and waits on futexes; and the
// processors the run may use: those of its affinity, or fewer where a
// control group's CPU quota allows fewer (cgroup.h).
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "dos/linux/cgroup.h"
#include "dos/linux/on_linux.h"
#include "dos/threads.h"

namespace duoscan::dos {

namespace {

// What a helper needs: the read loop and the kernel, no deep recursion. Far
// below the usual 8 MiB, so that a limit on the address space leaves room
// for the threads.
constexpr std::size_t THREAD_STACK_SIZE = std::size_t{256} << 10;

// The processors the run may use, as its start found them; none where the
// system would not say.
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

// A new thread starts away from its creator's processor (start_thread)
// and takes back every processor of the run at once.
void* run_thread(void* task)
{
    if (CPU_COUNT(&run_affinity()) > 0) {
        ::sched_setaffinity(0, sizeof(cpu_set_t), &run_affinity());
    }
    static_cast<ThreadTask*>(task)->run();
    return nullptr;
}

// Thread attributes with the stack every thread gets and, where `away` and
// the run has another processor than the caller's, an affinity without the
// caller's; false when they could not be made.
bool thread_attributes(pthread_attr_t& attributes, bool away)
{
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    ::pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE);
    cpu_set_t elsewhere = run_affinity();
    const int here = ::sched_getcpu();
    if (away && here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &elsewhere)) {
        CPU_CLR(here, &elsewhere);
        if (CPU_COUNT(&elsewhere) > 0) {
            ::pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
        }
    }
    return true;
}

long futex(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value)
{
    static_assert(sizeof word == sizeof(std::uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), operation, value,
                     nullptr, nullptr, 0);
}

}  // namespace

// The processors of the affinity, or fewer where the control group's CPU
// quota allows fewer: a container given one processor's worth of time on
// many processors runs best as on one.
std::size_t processor_count()
{
    static const std::size_t count = [] {
        const auto affinity = static_cast<std::size_t>(std::max(1, CPU_COUNT(&run_affinity())));
        return std::min(affinity, quota_processors().value_or(affinity));
    }();
    return count;
}

std::optional<Thread> start_thread(ThreadTask& task)
{
    // The new thread starts on another processor than this one: on two
    // processors Linux mostly put it beside its creator, where the two took
    // turns (a large file took 30 to 37 ms so, 20 to 22 ms apart). Should
    // the system refuse that affinity (EINVAL), the thread starts without.
    //
    // It starts with the ending signals blocked, which it inherits from this
    // thread's mask for the moment: their handler writes out the main
    // thread's lines, and must interrupt none but it.
    pthread_t thread{};
    auto create = [&](bool away) {
        pthread_attr_t attributes;
        if (!thread_attributes(attributes, away)) {
            return EAGAIN;
        }
        const int result = ::pthread_create(&thread, &attributes, run_thread, &task);
        ::pthread_attr_destroy(&attributes);
        return result;
    };
    const sigset_t ending = on_linux::ending_signals();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    int result = create(true);
    if (result == EINVAL) {
        result = create(false);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (result != 0) {
        return std::nullopt;
    }
    return static_cast<Thread>(thread);
}

void wait_for_thread(Thread thread) { ::pthread_join(static_cast<pthread_t>(thread), nullptr); }

void detach_thread(Thread thread) { ::pthread_detach(static_cast<pthread_t>(thread)); }

Byte* try_allocate(std::size_t size, std::size_t alignment)
{
    void* memory = nullptr;
    return ::posix_memalign(&memory, alignment, size) == 0 ? static_cast<Byte*>(memory) : nullptr;
}

void release(Byte* memory) { std::free(memory); }

void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    futex(word, FUTEX_WAIT_PRIVATE, seen);
}

void wake_waiters(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT32_MAX); }

}  // namespace duoscan::dos
