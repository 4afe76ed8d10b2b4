#include "scan/parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>

namespace duoscan::scan {

namespace {

// The most helpers one file gets; more threads than this never paid
// (bench/RESULTS.md).
constexpr std::size_t MAX_HELPERS = 15;

// What the threads counting one file share. Parts are taken in order, each
// by whichever thread is free; each thread adds up its own parts.
struct PartsJob {
    const PreparedString& needle;
    dos::Handle handle;
    std::uint64_t from;
    std::uint64_t part_size;
    std::size_t parts;
    std::atomic<std::size_t> next{0};  // the next part not yet taken
    std::atomic<bool> failed{false};   // a read failed: the others stop
};

std::uint64_t count_parts(PartsJob& job, ScanBuffer& buffer)
{
    std::uint64_t total = 0;
    for (std::size_t part = job.next++; part < job.parts && !job.failed; part = job.next++) {
        InputSource source{job.handle};
        source.positional = true;
        source.offset = job.from + part * job.part_size;
        // The last part reads on to the end, wherever the end now is.
        if (part + 1 < job.parts) {
            source.limit = job.part_size + job.needle.length - 1;
        }
        std::optional<std::uint64_t> counted = count_occurrences(job.needle, buffer, source);
        if (!counted) {
            job.failed = true;
        } else {
            total += *counted;
        }
    }
    return total;
}

struct Helper {
    PartsJob* job = nullptr;
    OwnBuffer buffer;
    std::uint64_t total = 0;  // written by the helper, read after it was joined
    dos::Thread thread = 0;
};

void run_helper(void* helper)
{
    Helper& self = *static_cast<Helper*>(helper);
    self.total = count_parts(*self.job, *self.buffer);
}

}  // namespace

bool can_overlap(const PreparedString& needle) { return needle.length >= 2 && !needle.borderless; }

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

std::optional<std::uint64_t> count_in_parts(const PreparedString& needle, dos::Handle handle,
                                            std::uint64_t from, std::uint64_t size,
                                            std::size_t threads, std::uint64_t part_size,
                                            ScanBuffer& buffer)
{
    const std::uint64_t length = size > from ? size - from : 0;
    const std::uint64_t parts = std::max<std::uint64_t>(1, (length + part_size - 1) / part_size);
    PartsJob job{needle, handle, from, part_size, static_cast<std::size_t>(parts)};
    // The caller's thread is one of `threads`; the others are helpers.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({threads > 0 ? threads - 1 : 0, parts - 1, MAX_HELPERS}));
    std::array<Helper, MAX_HELPERS> helpers;
    std::size_t started = 0;
    while (started < wanted) {
        Helper& helper = helpers[started];
        helper.job = &job;
        helper.buffer = try_new_buffer();
        if (!helper.buffer) {
            break;
        }
        std::optional<dos::Thread> thread = dos::start_thread(run_helper, &helper);
        if (!thread) {
            break;
        }
        helper.thread = *thread;
        ++started;
    }
    std::uint64_t total = count_parts(job, buffer);
    for (std::size_t k = 0; k < started; ++k) {
        dos::join_thread(helpers[k].thread);
        total += helpers[k].total;
    }
    if (job.failed) {
        return std::nullopt;
    }
    return total;
}

}  // namespace duoscan::scan
