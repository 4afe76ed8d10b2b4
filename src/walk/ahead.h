// Counting ahead of the turn: the parallel walk's helpers take the queued
// inputs in order (walk/queue.h) and count each small ordinary file ahead
// of its turn (Reading::ahead in scan/input.h), each in a buffer of its
// own. A helper that does not start or gets no buffer, and a descriptor a
// helper cannot get, make fewer helpers, down to none; the main thread
// does what is left.
//
// What the main thread and the helpers share lives here, and each helper
// holds a share of it: at the end the run does not wait for a helper that
// is still inside a read, and the last of them to let go frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "dos/threads.h"
#include "kernel/kernel.h"
#include "threads/helpers.h"
#include "walk/queue.h"

namespace duoscan::walk {

// The threads a run uses for its files: the processors it may run on, up
// to MAX_THREADS, the main thread among them. Measured on 15 cores
// (bench/RESULTS.md): many small files get slower past 8 threads. A large
// file at its turn is counted on up to scan::MAX_HELPERS + 1
// (scan/capacities.h says how many).
constexpr std::size_t MAX_THREADS = 8;

class Ahead {
public:
    // Keeps its own copy of the string: a helper may still be counting when
    // the run has ended and the caller's copy is gone.
    explicit Ahead(const kernel::PreparedString& needle) : needle_(needle) {}

    InputQueue& queue() { return queue_; }

    // Starts up to `count` helpers, each with a share of `self`; false when
    // not one started.
    bool start(const std::shared_ptr<Ahead>& self, std::size_t count);

    // Stops every helper and waits until it has ended and given its memory
    // back. False when there was none.
    bool stop();

    // Ends the helpers that wait; one that is still counting is left behind
    // to end on its own.
    void finish();

    // For the main thread while a helper counts the input at its turn:
    // counts ahead, through `buffer`, the next input after `after` that no
    // helper has taken, as a helper would. False when there is none, or
    // while the helpers hold off.
    bool count_while_waiting(scan::ScanBuffer& buffer, std::size_t after);

    // After an open at the turn found no descriptor: unless it did so
    // already, stops the helpers from opening any more, waits until they
    // have closed theirs and ended, and returns true, so that the open is
    // tried again.
    bool hold_off();

private:
    struct Helper final : dos::ThreadTask {
        // The helper's share, which its thread takes over at its start.
        std::shared_ptr<Ahead> ahead;
        std::atomic<bool> busy{false};  // inside a count

        void run() override
        {
            const std::shared_ptr<Ahead> owner = std::move(ahead);
            owner->count_ahead(*this);
        }
    };

    void count_ahead(Helper& self);
    // Counts a claimed input ahead and marks it done; true when its open
    // found no descriptor.
    bool count_claimed(QueuedInput& queued, scan::ScanBuffer& buffer);
    // The helper is out of a count, its files closed: no longer counted as
    // one that may hold a descriptor, which the main thread may wait for.
    void no_longer_holding(Helper& self);

    const kernel::PreparedString needle_;
    InputQueue queue_;
    threads::Helpers<Helper, MAX_THREADS - 1> helpers_;
    std::atomic<bool> holding_off_{false};  // the main thread needs the descriptors
    // Helpers inside a count, or started and without their buffer yet.
    std::atomic<std::size_t> open_by_helpers_{0};
};

}  // namespace duoscan::walk
