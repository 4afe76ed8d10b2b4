/*
 * Moves inputs through the ring by atomic state changes: whoever turns QUEUED into CLAIMED counts
 * the input, so no two threads count the same one. Threads with nothing to do sleep on events
 * until a state or counter changes.
 */
#include "walk/queue.h"

namespace duoscan::walk {

void InputQueue::add(std::size_t sequence)
{
    // The state goes first: a helper that sees the new count may claim at once, and would fail on
    // an EMPTY place.
    at(sequence).state = QueuedInput::QUEUED;
    queued_ = sequence + 1;
}

void InputQueue::wait_until_done(const QueuedInput& input)
{
    helper_events_.wait_until([&] { return input.state.load() == QueuedInput::DONE; });
}

void InputQueue::drop_from(std::size_t keep)
{
    for (std::size_t sequence = keep; sequence < queued_.load(); ++sequence) {
        QueuedInput& input = at(sequence);
        std::uint32_t queued = QueuedInput::QUEUED;
        if (!input.state.compare_exchange_strong(queued, QueuedInput::EMPTY)) {
            wait_until_done(input);  // a helper may still read its input
            input.state = QueuedInput::EMPTY;
        }
    }
    // Helpers may have gone past `keep`; unless `next_` returns too, they would pass over inputs
    // queued anew there.
    queued_ = keep;
    next_ = keep;
}

void InputQueue::stop()
{
    stopping_ = true;
    queued_events_.signal();
}

bool InputQueue::wait_queued(std::size_t sequence)
{
    queued_events_.wait_until([&] { return stopping_.load() || sequence < queued_.load(); });
    return !stopping_.load();
}

QueuedInput* InputQueue::claim_ahead(std::size_t after)
{
    // Taken as a helper takes it, from the count of the next input, so that
    // no helper waits for it.
    std::size_t sequence = next_.load();
    while (sequence > after && sequence < queued_.load()) {
        // A failed exchange loads the current `next_` into `sequence`, so the loop tests both
        // bounds again before retrying.
        if (next_.compare_exchange_weak(sequence, sequence + 1)) {
            QueuedInput& input = at(sequence);
            if (claim(input)) {
                return &input;
            }
            sequence = next_.load();
        }
    }
    return nullptr;
}

bool InputQueue::claim(QueuedInput& input)
{
    std::uint32_t queued = QueuedInput::QUEUED;
    return input.state.compare_exchange_strong(queued, QueuedInput::CLAIMED);
}

}  // namespace duoscan::walk
