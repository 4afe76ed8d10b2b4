#include <algorithm>
#include <new>

#include "scan/parts_job.h"

namespace duoscan::scan {

namespace {

// A thread that helps count one job's parts in a buffer of its own.
struct Helper {
    PartsJob* job = nullptr;
    OwnBuffer buffer;
    std::uint64_t total = 0;  // written by the helper, read after it was joined
    dos::Thread thread = 0;

    void operator()() { total = count_parts(*job, *buffer); }
};

// The helpers of one job, started at once and joined when the job is done.
class Helpers {
public:
    Helpers(PartsJob& job, std::size_t threads)
    {
        // The caller's thread is one of `threads`; the others are helpers.
        const std::size_t wanted =
            std::min({threads > 0 ? threads - 1 : 0, job.parts - 1, MAX_HELPERS});
        while (started_ < wanted) {
            Helper& helper = helpers_[started_];
            helper.job = &job;
            helper.buffer = try_new_buffer();
            if (!helper.buffer) {
                break;
            }
            std::optional<dos::Thread> thread = dos::start_thread(helper);
            if (!thread) {
                break;
            }
            helper.thread = *thread;
            ++started_;
        }
    }

    // Waits for every helper and returns what they added up.
    std::uint64_t join()
    {
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < started_; ++k) {
            dos::join_thread(helpers_[k].thread);
            total += helpers_[k].total;
        }
        started_ = 0;
        return total;
    }

    ~Helpers() { join(); }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

private:
    std::array<Helper, MAX_HELPERS> helpers_;
    std::size_t started_ = 0;
};

}  // namespace

std::uint64_t count_parts(PartsJob& job, ScanBuffer& buffer, Join* join)
{
    std::uint64_t total = 0;
    const Source source = job.source();
    for (std::size_t part = job.next++; part < job.parts && !job.stop; part = job.next++) {
        if (job.records != nullptr) {
            count_part(job, part, buffer, job.records[part]);
            job.records[part].done = true;
            if (join != nullptr) {
                join->advance(false);
            }
            continue;
        }
        Cursor cursor{.offset = job.start_of(part)};
        std::optional<std::uint64_t> counted =
            count_on(job.needle, source, cursor, buffer, job.limit_of(part));
        if (!counted) {
            job.stop = true;
        } else {
            total += *counted;
        }
    }
    return total;
}

std::uint64_t count_parts_at_once(PartsJob& job, ScanBuffer& buffer, Join* join)
{
    Helpers helpers(job, job.wanted.threads);
    std::uint64_t total = count_parts(job, buffer, join);
    return total + helpers.join();
}

void ReleaseBuffer::operator()(ScanBuffer* buffer) const
{
    buffer->~ScanBuffer();
    dos::release(buffer);
}

OwnBuffer try_new_buffer()
{
    void* memory = dos::try_allocate(sizeof(ScanBuffer), alignof(ScanBuffer));
    return OwnBuffer{memory == nullptr ? nullptr : new (memory) ScanBuffer};
}

std::optional<std::uint64_t> count_in_parts(const PreparedString& needle, const PartsWanted& wanted,
                                            ScanBuffer& buffer)
{
    if (kernel::can_overlap(needle)) {
        return count_joined(needle, wanted, buffer);
    }
    // Every part's own count stands: no occurrence that reaches into a part
    // can overlap one of the part's own.
    const std::uint64_t part_size = wanted.capacities.part_size;
    const std::uint64_t length = wanted.size > wanted.from ? wanted.size - wanted.from : 0;
    const std::uint64_t parts = std::max<std::uint64_t>(1, (length + part_size - 1) / part_size);
    PartsJob job{needle, wanted, wanted.from, static_cast<std::size_t>(parts)};
    const std::uint64_t total = count_parts_at_once(job, buffer, nullptr);
    if (job.stop) {
        return std::nullopt;
    }
    return total;
}

}  // namespace duoscan::scan
