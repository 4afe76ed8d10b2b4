// A count of events that threads wait on: how a thread waits for another's
// work (an input queued or counted ahead, a descriptor given back, a lock let
// go). Not the only wait: the end of a thread is waited for by
// dos::wait_for_thread, and output that would block waits in the system's own
// way. One who waits notes the count, looks at what it waits for, and waits
// only while the count is unchanged, so that no event between the look and
// the wait is missed. A wait spins briefly, then blocks in the system.
#pragma once

#include <atomic>
#include <cstdint>

namespace duoscan::threads {

class Events {
public:
    std::uint32_t seen() const { return count_.load(); }

    // Waits until the count is no longer `seen`.
    void wait(std::uint32_t seen);

    // Waits until ready() is true, looking again after each event.
    template <class Ready>
    void wait_until(Ready ready)
    {
        for (;;) {
            const std::uint32_t before = seen();
            if (ready()) {
                return;
            }
            wait(before);
        }
    }

    // Counts an event and wakes whoever waits for one.
    void signal();

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> waiters_{0};
};

// A lock held only for short work: a thread that finds it held waits for
// the event of its release.
class Lock {
public:
    void lock()
    {
        events_.wait_until([&] { return !held_.exchange(true); });
    }
    void unlock()
    {
        held_ = false;
        events_.signal();
    }

    // Holds the lock for as long as it lives.
    class Held {
    public:
        explicit Held(Lock& lock) : lock_(lock) { lock_.lock(); }
        ~Held() { lock_.unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        Lock& lock_;
    };

private:
    std::atomic<bool> held_{false};
    Events events_;
};

}  // namespace duoscan::threads
