// The inputs of the parallel walk (walk/parallel.cpp) queued for its
// helpers (walk/ahead.h): a ring of AHEAD places, in the order of the
// verdicts. The main thread fills in an input and queues it; whoever claims
// it, a helper ahead of its turn or the main thread at its turn, fills in
// the result and marks it done. Every change of a place's state goes
// through the queue.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "scan/input.h"
#include "threads/events.h"
#include "walk/expansion.h"

namespace duoscan::walk {

// How far the helpers may read ahead of the verdict being printed, and how
// many free places the main thread gathers before it queues more (one wake
// of the helpers for a batch, not one for each input). Chosen.
constexpr std::size_t AHEAD = 256;
constexpr std::size_t QUEUE_BATCH = 32;

// How old a result or an expansion may be at its turn and still stand
// unchecked. A run that never waits consumes what is read ahead well within
// it (5,000 small files: under a millisecond from count to print), so it
// pays nothing for the checks; chosen.
constexpr Clock::duration STILL_FRESH = std::chrono::milliseconds(5);

// One queued input: the main thread's part, then the result's.
struct QueuedInput {
    enum : std::uint32_t { EMPTY, QUEUED, CLAIMED, DONE };
    std::atomic<std::uint32_t> state{EMPTY};
    scan::Input input;
    bool listed_ordinary = false;  // and when it was listed so:
    Clock::time_point listed;
    Expansion* expansion = nullptr;  // read by the main thread only
    std::size_t index = 0;           // of the input in its expansion
    scan::Counted counted;
    Clock::time_point begun;  // just before the count opened the file
};

class InputQueue {
public:
    QueuedInput& at(std::size_t sequence) { return ring_[sequence % AHEAD]; }
    std::size_t queued() const { return queued_.load(); }

    // The main thread's side.
    // Queues the input filled in at `sequence`, the next place.
    void add(std::size_t sequence);
    // Wakes the helpers for what was added.
    void wake_helpers() { queued_events_.signal(); }
    // Takes the input for the main thread, where no helper claimed it.
    bool take_at_turn(QueuedInput& input) { return claim(input); }
    void wait_until_done(const QueuedInput& input);
    // The input was printed: its place is free.
    void free(QueuedInput& input) { input.state = QueuedInput::EMPTY; }
    // Drops every input queued from `keep` on, waiting for those that a
    // helper counts, and queues anew from there.
    void drop_from(std::size_t keep);
    // The helpers stop taking inputs.
    void stop();

    // Claims for the main thread, while it waits, the next queued input
    // that no helper has taken yet and that comes after `after`; nullptr
    // when there is none.
    QueuedInput* claim_ahead(std::size_t after);

    // The helpers' side.
    bool stopping() const { return stopping_.load(); }
    // The next input a helper looks at.
    std::size_t next_for_helper() { return next_++; }
    // Waits until the input at `sequence` is queued; false when the
    // helpers stop first.
    bool wait_queued(std::size_t sequence);
    // Claims the input; false where the main thread took it or dropped it.
    bool claim(QueuedInput& input);
    void done(QueuedInput& input) { input.state = QueuedInput::DONE; }

    // A helper finished an input or gave a resource back.
    void helper_event() { helper_events_.signal(); }
    template <class Ready>
    void wait_for_helpers(Ready ready)
    {
        helper_events_.wait_until(ready);
    }

private:
    std::array<QueuedInput, AHEAD> ring_;
    std::atomic<std::size_t> queued_{0};  // inputs queued so far
    std::atomic<std::size_t> next_{0};    // the next input a helper looks at
    std::atomic<bool> stopping_{false};
    threads::Events queued_events_;  // inputs queued, or the helpers stop
    threads::Events helper_events_;  // a helper finished an input or gave a resource back
};

}  // namespace duoscan::walk
