#include "scan/fan_out.h"

#include <algorithm>

#include "dos/threads.h"
#include "threads/helpers.h"
#include "threads/memory.h"

namespace duoscan::scan {

namespace {

// Takes parts until none is left or the job stops, and counts each, through
// a handle of the thread's own where the platform reads faster so; after
// each, the caller's thread (`caller`) does what the work does there.
std::uint64_t count_parts(PartsJob& job, PartWork& work, ScanBuffer& buffer, bool caller)
{
    const std::optional<dos::Handle> own = dos::open_again(job.wanted.handle);
    const dos::Handle handle = own.value_or(job.wanted.handle);
    std::uint64_t total = 0;
    for (std::size_t part = job.next++; part < job.parts && !job.stop; part = job.next++) {
        std::optional<std::uint64_t> counted = work.count(part, buffer, handle);
        if (!counted) {
            job.stop = true;
        } else {
            total += *counted;
        }
        if (caller) {
            work.after_own_part();
        }
    }
    if (own) {
        dos::close(*own);
    }
    return total;
}

// A helper of one job, with a buffer of its own.
struct PartHelper final : dos::ThreadTask {
    PartsJob* job = nullptr;
    PartWork* work = nullptr;
    threads::Own<ScanBuffer> buffer;
    std::uint64_t total = 0;  // written by the helper, read once it has ended

    void run() override { total = count_parts(*job, *work, *buffer, false); }
};

}  // namespace

std::uint64_t count_parts_at_once(PartsJob& job, PartWork& work, ScanBuffer& buffer)
{
    // The caller's thread is one of `threads`; the others are helpers.
    const std::size_t threads = job.wanted.threads;
    const std::size_t wanted =
        std::min({threads > 0 ? threads - 1 : 0, job.parts - 1, MAX_HELPERS});
    threads::Helpers<PartHelper, MAX_HELPERS> helpers;
    helpers.start(
        wanted,
        [&](PartHelper& helper) {
            helper.job = &job;
            helper.work = &work;
            helper.buffer = threads::try_make<ScanBuffer>();
            return helper.buffer != nullptr;
        },
        [](PartHelper& helper) { helper.buffer.reset(); });
    std::uint64_t total = count_parts(job, work, buffer, true);
    const std::size_t started = helpers.started();
    helpers.wait_for_all();
    for (std::size_t k = 0; k < started; ++k) {
        total += helpers[k].total;
    }
    return total;
}

}  // namespace duoscan::scan
