// Threads, waits and processors on Windows: threads of the C runtime with
// a small stack, waits on one condition variable, and the processors of
// the process's affinity mask.
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "dos/threads.h"

namespace duoscan::dos {

std::size_t processor_count()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    std::size_t count = 0;
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count > 1 ? count : 1;
}

namespace {

// As on POSIX: far below the default, so that limits leave room for threads.
constexpr unsigned THREAD_STACK_SIZE = 256u << 10;

unsigned __stdcall run_thread(void* task)
{
    static_cast<ThreadTask*>(task)->run();
    return 0;
}

// One lock and one condition for every word that is waited on: waits are
// rare and short, and both are in every Windows since Vista and in wine.
SRWLOCK wait_lock = SRWLOCK_INIT;
CONDITION_VARIABLE wait_condition = CONDITION_VARIABLE_INIT;

}  // namespace

std::optional<Thread> start_thread(ThreadTask& task)
{
    std::uintptr_t thread = ::_beginthreadex(nullptr, THREAD_STACK_SIZE, run_thread, &task,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        return std::nullopt;
    }
    return thread;
}

void wait_for_thread(Thread thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
}

void detach_thread(Thread thread) { ::CloseHandle(reinterpret_cast<HANDLE>(thread)); }

Byte* try_allocate(std::size_t size, std::size_t alignment)
{
    return static_cast<Byte*>(::_aligned_malloc(size, alignment));
}

void release(Byte* memory) { ::_aligned_free(memory); }

void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    ::AcquireSRWLockExclusive(&wait_lock);
    if (word.load() == seen) {
        ::SleepConditionVariableSRW(&wait_condition, &wait_lock, INFINITE, 0);
    }
    ::ReleaseSRWLockExclusive(&wait_lock);
}

void wake_waiters(std::atomic<std::uint32_t>&)
{
    // Taking the lock orders the change before any waiter's look at it.
    ::AcquireSRWLockExclusive(&wait_lock);
    ::ReleaseSRWLockExclusive(&wait_lock);
    ::WakeAllConditionVariable(&wait_condition);
}

}  // namespace duoscan::dos
