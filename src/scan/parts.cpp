#include "scan/parts.h"

#include <algorithm>

#include "dos/threads.h"
#include "scan/joined.h"
#include "scan/mapping.h"

namespace duoscan::scan {

namespace {

// The parts of a string that cannot overlap itself: every part's own count
// stands, as no occurrence that reaches into a part can overlap one of the
// part's own.
class OwnCounts final : public PartWork {
public:
    explicit OwnCounts(PartsJob& job) : job_(job) {}

    std::optional<std::uint64_t> count(std::size_t part, ScanBuffer& buffer,
                                       dos::Handle handle) override
    {
        Cursor cursor{.offset = job_.start_of(part), .kernel = job_.wanted.kernel};
        std::optional<std::uint64_t> counted =
            count_on(job_.needle, job_.source(handle, job_.views.take(part)), cursor, buffer,
                     job_.limit_of(part));
        job_.views.done(part);
        return counted;
    }

private:
    PartsJob& job_;
};

}  // namespace

std::optional<std::uint64_t> count_in_parts(const PreparedString& needle, const PartsWanted& wanted,
                                            ScanBuffer& buffer)
{
    if (kernel::can_overlap(needle)) {
        return count_joined(needle, wanted, buffer);
    }
    const auto parts = static_cast<std::size_t>(part_count(wanted));
    SharedViews views(wanted.handle, wanted.from, parts, wanted.capacities, needle.length - 1,
                      wanted.mapped);
    PartsJob job{
        .needle = needle, .wanted = wanted, .from = wanted.from, .parts = parts, .views = views};
    OwnCounts work(job);
    const std::uint64_t total = count_parts_at_once(job, work, buffer);
    if (job.stop) {
        return std::nullopt;
    }
    return total;
}

std::optional<std::uint64_t> count_rest(const PreparedString& needle, const RestWanted& wanted,
                                        Cursor& cursor, ScanBuffer& buffer)
{
    const dos::Handle handle = wanted.handle;
    std::optional<dos::FileInfo> info = dos::file_info(handle);
    const bool large = info && info->regular && info->size >= PARTS_FROM_SIZE;
    if (dos::HAS_THREADS && wanted.threads > 1 && large) {
        const std::uint64_t from = undecided_from(buffer, cursor);
        const FileCache cache = probe_file_cache(handle, from, info->size);
        const std::uint64_t rest = info->size > from ? info->size - from : 0;
        // A file read from the disk is read in one long run per thread, so
        // that the system reads ahead within each, on FILE_THREADS at most:
        // the 1 GiB text dropped from the cache took 254.2 ms in 15 runs on
        // 15 processors, 239.0 ms in 8.
        const std::uint64_t most = cache == FileCache::NOT_HELD
                                       ? FILE_THREADS
                                       : std::max<std::uint64_t>(FILE_THREADS, rest / THREAD_SHARE);
        const std::size_t threads = static_cast<std::size_t>(
            std::min<std::uint64_t>({wanted.threads, MAX_HELPERS + 1, most}));
        Capacities capacities = wanted.capacities;
        if (cache == FileCache::NOT_HELD) {
            // Each thread's share, in whole reads, so that the last part is
            // no shorter than the others by more than a read per thread.
            const std::uint64_t step = capacities.read_size;
            const std::uint64_t share = ((rest + threads - 1) / threads + step - 1) / step * step;
            capacities.part_size = std::max(DISK_PART_SIZE, share);
        }
        return count_in_parts(needle,
                              PartsWanted{.handle = handle,
                                          .from = from,
                                          .size = info->size,
                                          .mapped = cache == FileCache::LARGE_BLOCKS,
                                          .kernel = cursor.kernel,
                                          .threads = threads,
                                          .capacities = capacities},
                              buffer);
    }
    const FileCache cache =
        large ? probe_file_cache(handle, cursor.offset, info->size) : FileCache::SMALL_PAGES;
    // One thread reads on through the handle's position, as the first read
    // did: where a read at an offset costs the system more than one in
    // order (Windows under wine: a seek and a read for each), the rest of
    // a 1 GiB file took 161 ms so, 88 ms in order, where a plain loop of
    // reads took 70.
    const Source rest{
        .handle = handle,
        .kind = cache == FileCache::LARGE_BLOCKS ? Source::Kind::MAPPED : Source::Kind::IN_ORDER,
        .capacities = wanted.capacities};
    if (cache == FileCache::NOT_HELD) {
        dos::will_read_in_order(handle);
    }
    return count_on(needle, rest, cursor, buffer, wanted.bytes);
}

}  // namespace duoscan::scan
