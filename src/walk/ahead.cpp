#include "walk/ahead.h"

#include "threads/memory.h"

namespace duoscan::walk {

bool Ahead::start(const std::shared_ptr<Ahead>& self, std::size_t count)
{
    helpers_.start(
        count,
        [&](Helper& helper) {
            helper.ahead = self;
            // A new thread's first release or allocation of memory may hold
            // a descriptor for a moment (glibc reads the processor count for
            // its arenas), so a helper counts as holding one from its start
            // until it has its buffer: where the main thread finds none free
            // for the input at its turn, it waits for these too.
            ++open_by_helpers_;
            return true;
        },
        [&](Helper& helper) {
            --open_by_helpers_;
            helper.ahead.reset();
        });
    return helpers_.started() > 0;
}

bool Ahead::stop()
{
    if (helpers_.started() == 0) {
        return false;
    }
    queue_.stop();
    helpers_.wait_for_all();
    return true;
}

void Ahead::finish()
{
    queue_.stop();
    helpers_.wait_or_let_go([](const Helper& helper) { return helper.busy.load(); });
}

bool Ahead::hold_off()
{
    if (holding_off_) {
        return false;
    }
    holding_off_ = true;
    queue_.wait_for_helpers([&] { return open_by_helpers_.load() == 0; });
    // And every helper ends, its thread with it: a thread that ends may
    // hold a descriptor for a moment after it has closed its files (glibc
    // reads /proc/sys/vm/overcommit_memory as it gives the thread's memory
    // back), which made the open at the turn fail once more, about one run
    // in ten with one descriptor to spare.
    stop();
    return true;
}

// Takes the queued inputs in order, each that no one took yet, and counts
// it ahead, until the run stops. Ends early when it gets no buffer or no
// descriptor.
void Ahead::count_ahead(Helper& self)
{
    // Counted as holding a descriptor since its start (see start); a
    // helper started while the main thread holds off gets no buffer.
    const threads::Own<scan::ScanBuffer> buffer =
        holding_off_ ? nullptr : threads::try_make<scan::ScanBuffer>();
    --open_by_helpers_;
    queue_.helper_event();
    if (!buffer) {
        return;
    }
    for (;;) {
        const std::size_t sequence = queue_.next_for_helper();
        if (!queue_.wait_queued(sequence)) {
            return;
        }
        // Counted as holding a descriptor before looking whether the main
        // thread needs them, so that it either sees this helper or this
        // helper sees it.
        self.busy = true;
        ++open_by_helpers_;
        QueuedInput& queued = queue_.at(sequence);
        const bool go_on = !queue_.stopping() && !holding_off_;
        if (!go_on || !queue_.claim(queued)) {
            // Stopped, or the main thread took the input, or dropped it.
            no_longer_holding(self);
            if (!go_on) {
                return;
            }
            continue;
        }
        const bool no_descriptor = count_claimed(queued, *buffer);
        no_longer_holding(self);
        if (no_descriptor) {
            return;
        }
    }
}

bool Ahead::count_claimed(QueuedInput& queued, scan::ScanBuffer& buffer)
{
    // A listing made just now stands in for the look by name.
    queued.begun = Clock::now();
    const bool listed_ordinary =
        queued.listed_ordinary && queued.begun - queued.listed <= STILL_FRESH;
    queued.counted =
        scan::count_input(needle_, queued.input, buffer,
                          scan::Reading{.ahead = true, .listed_ordinary = listed_ordinary});
    const bool no_descriptor = queued.counted.no_descriptor;
    queue_.done(queued);
    return no_descriptor;
}

bool Ahead::count_while_waiting(scan::ScanBuffer& buffer, std::size_t after)
{
    if (holding_off_) {
        return false;
    }
    QueuedInput* queued = queue_.claim_ahead(after);
    if (queued == nullptr) {
        return false;
    }
    count_claimed(*queued, buffer);
    return true;
}

void Ahead::no_longer_holding(Helper& self)
{
    --open_by_helpers_;
    self.busy = false;
    queue_.helper_event();
}

}  // namespace duoscan::walk
