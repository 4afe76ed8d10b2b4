#include "scan/parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <new>

namespace duoscan::scan {

namespace {

// The most helpers one file gets; more threads than this never paid
// (bench/RESULTS.md).
constexpr std::size_t MAX_HELPERS = 15;

// A string that can overlap itself is counted in windows of at most this
// many parts, so that the notes its parts keep stay small (140 KiB).
constexpr std::size_t WINDOW_PARTS = 1024;

// Where a part's own count stood after one of its reads: the offset the
// read ended at, the occurrences so far, and the first start left
// undecided. Two counts of the same bytes that stand at the same undecided
// start after a read ending at the same offset go on alike from there.
struct Mark {
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    std::uint64_t undecided = 0;
};

// The reads of a part after which its marks are kept: a count entering the
// part elsewhere meets the part's own almost always within the first.
constexpr std::size_t MAX_MARKS = 4;

// What one part's own count, from the part's first byte on, leaves for the
// join (strings that can overlap themselves only).
struct PartRecord {
    std::array<Mark, MAX_MARKS> marks;
    std::size_t mark_count = 0;
    std::uint64_t total = 0;
    std::uint64_t end = 0;        // where its reads stopped
    std::uint64_t undecided = 0;  // the first start they left undecided
    bool failed = false;
    std::atomic<bool> done{false};  // set last, by the thread that counted it
};

// What the threads counting one file share. Parts are taken in order, each
// by whichever thread is free; each thread adds up its own parts, or, for a
// string that can overlap itself, fills in each part's record.
struct PartsJob {
    const PreparedString& needle;
    dos::Handle handle;
    std::uint64_t from;
    std::uint64_t part_size;
    std::size_t parts;
    PartRecord* records = nullptr;     // one for each part, where they are kept
    bool reaches_end = true;           // its last part is the file's last
    const dos::View* view = nullptr;   // of the file, if it is mapped
    std::atomic<std::size_t> next{0};  // the next part not yet taken
    std::atomic<bool> stop{false};     // a read failed, or the rest is counted in turn

    std::uint64_t start_of(std::size_t part) const { return from + part * part_size; }
    // Bytes a part reads: its own and the string's length - 1 of the next;
    // the file's last part reads on to the end, wherever the end now is.
    std::uint64_t limit_of(std::size_t part) const
    {
        return part + 1 < parts || !reaches_end ? part_size + needle.length - 1
                                                : std::numeric_limits<std::uint64_t>::max();
    }
};

// A source that reads the job's file from `offset` on, counting in place
// what the job's view holds.
InputSource source_at(const PartsJob& job, std::uint64_t offset)
{
    InputSource source{job.handle};
    source.positional = true;
    source.offset = offset;
    source.mapped = job.view != nullptr;
    source.view = job.view;
    return source;
}

// One read of at most `wanted` bytes, carrying on from the source's
// previous read of the same count when `resume`.
std::optional<std::uint64_t> read_on(PartsJob& job, ScanBuffer& buffer, InputSource& source,
                                     std::uint64_t wanted, bool resume)
{
    source.limit = wanted;
    source.resume = resume;
    return count_occurrences(job.needle, buffer, source);
}

// A part's own count, read by read, with a mark after each of its first;
// the rest of the part after those in one go.
void count_part(PartsJob& job, std::size_t part, ScanBuffer& buffer, PartRecord& record)
{
    InputSource source = source_at(job, job.start_of(part));
    std::uint64_t left = job.limit_of(part);
    for (bool resume = false;; resume = true) {
        const std::uint64_t before = source.offset;
        std::optional<std::uint64_t> counted =
            read_on(job, buffer, source,
                    record.mark_count < MAX_MARKS ? std::min<std::uint64_t>(left, READ_SIZE) : left,
                    resume);
        if (!counted) {
            record.failed = true;
            break;
        }
        record.total += *counted;
        left -= source.offset - before;
        if (record.mark_count < MAX_MARKS) {
            record.marks[record.mark_count++] = {source.offset, record.total,
                                                 undecided_from(buffer, source.offset)};
        }
        if (source.ended || left == 0) {
            break;
        }
    }
    record.end = source.offset;
    record.undecided = undecided_from(buffer, source.offset);
}

// The join of the parts of a string that can overlap itself, in order. The
// count from the file's start enters each part at `entry`, its first start
// that the parts before left undecided (an occurrence of theirs may reach
// into this part). Where that is the part's first byte, the part's own
// count stands. Elsewhere the part is counted again from `entry`, read by
// read to the ends of the part's own reads, until both stand at the same
// undecided start: from there they agree. Where they never meet within the
// marks (periodic data, such as "aaa" in a run of a's), the rest of the
// file is counted from start to end, and the job stops.
class Join {
public:
    Join(PartsJob& job, ScanBuffer& buffer, std::uint64_t entry)
        : job_(job), buffer_(buffer), entry_(entry)
    {
    }

    // Joins every part counted so far in order; with `all`, every part.
    void advance(bool all)
    {
        while (!finished_ && joined_ < job_.parts && (all || job_.records[joined_].done.load())) {
            join_part(joined_++);
        }
    }

    bool failed() const { return failed_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t entry() const { return entry_; }
    bool finished() const { return finished_; }

private:
    void join_part(std::size_t part)
    {
        const PartRecord& record = job_.records[part];
        const std::uint64_t start = job_.start_of(part);
        if (record.failed) {
            fail();
        } else if (entry_ == start) {
            total_ += record.total;
            entry_ = record.undecided;
        } else if ((part + 1 < job_.parts || !job_.reaches_end) &&
                   entry_ >= job_.start_of(part + 1)) {
            // No occurrence of the count from the start begins in this part.
        } else {
            recount(record);
        }
    }

    void recount(const PartRecord& record)
    {
        InputSource source = source_at(job_, entry_);
        std::uint64_t count = 0;
        bool resume = false;
        for (std::size_t k = 0; k < record.mark_count; ++k) {
            const Mark& mark = record.marks[k];
            if (mark.end <= source.offset) {
                continue;
            }
            std::optional<std::uint64_t> counted =
                read_on(job_, buffer_, source, mark.end - source.offset, resume);
            resume = true;
            if (!counted) {
                return fail();
            }
            count += *counted;
            if (undecided_from(buffer_, source.offset) == mark.undecided) {
                total_ += count + (record.total - mark.count);
                entry_ = record.undecided;
                return;
            }
            if (source.ended) {
                break;  // the file ended sooner than when the part was read
            }
        }
        if (source.ended || record.mark_count == 0 ||
            record.marks[record.mark_count - 1].end == record.end) {
            // The whole part was counted again: that count is the true one.
            // (With no read at all, the part had nothing left to count.)
            total_ += count;
            if (resume) {
                entry_ = undecided_from(buffer_, source.offset);
            }
            return;
        }
        job_.stop = true;
        std::optional<std::uint64_t> rest =
            read_on(job_, buffer_, source, std::numeric_limits<std::uint64_t>::max(), resume);
        if (!rest) {
            return fail();
        }
        total_ += count + *rest;
        finished_ = true;
    }

    void fail()
    {
        failed_ = true;
        finished_ = true;
        job_.stop = true;
    }

    PartsJob& job_;
    ScanBuffer& buffer_;
    std::uint64_t entry_;
    std::uint64_t total_ = 0;
    std::size_t joined_ = 0;
    bool failed_ = false;
    bool finished_ = false;  // the rest of the file was counted in turn, or a read failed
};

// Takes parts until none is left or the job stops, and counts each; where
// records are kept, the caller's thread (with `join`) joins after each part
// what is done.
std::uint64_t count_parts(PartsJob& job, ScanBuffer& buffer, Join* join = nullptr)
{
    std::uint64_t total = 0;
    for (std::size_t part = job.next++; part < job.parts && !job.stop; part = job.next++) {
        if (job.records != nullptr) {
            count_part(job, part, buffer, job.records[part]);
            job.records[part].done = true;
            if (join != nullptr) {
                join->advance(false);
            }
            continue;
        }
        InputSource source = source_at(job, job.start_of(part));
        source.limit = job.limit_of(part);
        std::optional<std::uint64_t> counted = count_occurrences(job.needle, buffer, source);
        if (!counted) {
            job.stop = true;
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
            std::optional<dos::Thread> thread = dos::start_thread(run_helper, &helper);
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

// A string that can overlap itself: the parts of one window, counted at
// once and joined in order from `entry`, which becomes the entry into the
// part after the window. Nothing when a read failed. `finished`: the count
// went on to the end of the file.
std::optional<std::uint64_t> count_window(const PreparedString& needle, dos::Handle handle,
                                          std::uint64_t& entry, std::uint64_t from,
                                          std::size_t parts, bool last, std::size_t threads,
                                          std::uint64_t part_size, const dos::View* view,
                                          ScanBuffer& buffer, bool& finished)
{
    auto* records = static_cast<PartRecord*>(
        dos::try_allocate(parts * sizeof(PartRecord), alignof(PartRecord)));
    if (records == nullptr) {
        // No room for the notes: the rest is counted from start to end.
        finished = true;
        InputSource source{handle};
        source.positional = true;
        source.offset = entry;
        source.mapped = view != nullptr;
        source.view = view;
        return count_occurrences(needle, buffer, source);
    }
    for (std::size_t k = 0; k < parts; ++k) {
        new (&records[k]) PartRecord;
    }
    PartsJob job{needle, handle, from, part_size, parts, records, last, view};
    Join join(job, buffer, entry);
    {
        Helpers helpers(job, threads);
        count_parts(job, buffer, &join);
        helpers.join();
    }
    join.advance(true);
    finished = join.finished() && !join.failed();
    entry = join.entry();
    std::optional<std::uint64_t> total = join.failed() ? std::nullopt : std::optional{join.total()};
    for (std::size_t k = 0; k < parts; ++k) {
        records[k].~PartRecord();
    }
    dos::release(records);
    return total;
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
                                            const dos::View* view, ScanBuffer& buffer)
{
    const std::uint64_t length = size > from ? size - from : 0;
    const std::uint64_t parts = std::max<std::uint64_t>(1, (length + part_size - 1) / part_size);
    if (!can_overlap(needle)) {
        // Every part's own count stands: no occurrence that reaches into a
        // part can overlap one of the part's own.
        PartsJob job{needle, handle, from, part_size, static_cast<std::size_t>(parts)};
        job.view = view;
        std::uint64_t total = 0;
        {
            Helpers helpers(job, threads);
            total = count_parts(job, buffer);
            total += helpers.join();
        }
        if (job.stop) {
            return std::nullopt;
        }
        return total;
    }
    std::uint64_t entry = from;
    std::uint64_t total = 0;
    for (std::uint64_t first = 0; first < parts; first += WINDOW_PARTS) {
        const std::uint64_t window = std::min<std::uint64_t>(WINDOW_PARTS, parts - first);
        const bool last = first + window == parts;
        bool finished = false;
        std::optional<std::uint64_t> counted = count_window(
            needle, handle, entry, from + first * part_size, static_cast<std::size_t>(window), last,
            threads, part_size, view, buffer, finished);
        if (!counted) {
            return std::nullopt;
        }
        total += *counted;
        if (finished) {
            break;
        }
    }
    return total;
}

}  // namespace duoscan::scan
