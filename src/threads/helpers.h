// Helpers: threads that help the main thread with its work, started as a
// group, each with a task of its own that lives in the group, and waited
// for together. A helper that does not start, or whose task cannot be made
// ready, means fewer helpers, never another result.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "dos/threads.h"

namespace duoscan::threads {

// Up to MOST helpers, each running a Task (a dos::ThreadTask).
template <class Task, std::size_t MOST>
class Helpers {
public:
    Helpers() = default;
    ~Helpers() { wait_for_all(); }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    // Starts helpers one after the other until `wanted` (at most MOST) run.
    // Each task is first made ready by ready(task), which may say no; the
    // task of a thread that did not start is handed to undo(task). The
    // first helper that is not ready or does not start ends the starting.
    template <class Ready, class Undo>
    void start(std::size_t wanted, Ready ready, Undo undo)
    {
        while (started_ < wanted && started_ < MOST) {
            Task& task = tasks_[started_];
            if (!ready(task)) {
                break;
            }
            std::optional<dos::Thread> thread = dos::start_thread(task);
            if (!thread) {
                undo(task);
                break;
            }
            threads_[started_++] = *thread;
        }
    }

    std::size_t started() const { return started_; }
    Task& operator[](std::size_t k) { return tasks_[k]; }

    // Waits for every helper to end.
    void wait_for_all()
    {
        for (std::size_t k = 0; k < started_; ++k) {
            dos::wait_for_thread(threads_[k]);
        }
        started_ = 0;
    }

    // Waits for every helper that busy(task) says is idle, and lets the
    // others go on without anyone waiting for them: their ends free them.
    template <class Busy>
    void wait_or_let_go(Busy busy)
    {
        for (std::size_t k = 0; k < started_; ++k) {
            if (busy(tasks_[k])) {
                dos::detach_thread(threads_[k]);
            } else {
                dos::wait_for_thread(threads_[k]);
            }
        }
        started_ = 0;
    }

private:
    std::array<Task, MOST> tasks_;
    std::array<dos::Thread, MOST> threads_{};
    std::size_t started_ = 0;
};

}  // namespace duoscan::threads
