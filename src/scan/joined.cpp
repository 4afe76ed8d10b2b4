#include "scan/joined.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "threads/memory.h"

namespace duoscan::scan {

namespace {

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

// A part's own count, read by read, with a mark after each of its first;
// the rest of the part after those in one go.
void count_part(const PartsJob& job, std::size_t part, ScanBuffer& buffer, dos::Handle handle,
                PartRecord& record)
{
    const Source source = job.source(handle, job.views.take(part));
    const std::size_t read_size = source.capacities.read_size;
    Cursor cursor{.offset = job.start_of(part), .kernel = job.wanted.kernel};
    std::uint64_t left = job.limit_of(part);
    for (;;) {
        const std::uint64_t before = cursor.offset;
        const bool marked = record.mark_count < MAX_MARKS;
        std::optional<std::uint64_t> counted =
            count_on(job.needle, source, cursor, buffer,
                     marked ? std::min<std::uint64_t>(left, read_size) : left);
        if (!counted) {
            record.failed = true;
            break;
        }
        record.total += *counted;
        left -= cursor.offset - before;
        if (marked) {
            record.marks[record.mark_count++] = {cursor.offset, record.total,
                                                 undecided_from(buffer, cursor)};
        }
        if (cursor.ended || left == 0) {
            break;
        }
    }
    record.end = cursor.offset;
    record.undecided = undecided_from(buffer, cursor);
    job.views.done(part);
}

// The join of the parts of a string that can overlap itself, in order. The
// count from the file's start enters each part at its first start that the
// parts before left undecided (an occurrence of theirs may reach into this
// part). Where that is the part's first byte, the part's own count stands.
// Elsewhere the part is counted again from the entry, read by read to the
// ends of the part's own reads, until both stand at the same undecided
// start: from there they agree. Where they never meet within the marks
// (periodic data, such as "aaa" in a run of a's), the rest of the file is
// counted from start to end, and the job stops.
class Join {
public:
    Join(PartsJob& job, const PartRecord* records, ScanBuffer& buffer, std::uint64_t entry)
        : job_(job), records_(records), buffer_(buffer), entry_(entry)
    {
    }

    // Joins every part counted so far in order; with `all`, every part.
    void advance(bool all);

    bool failed() const { return failed_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t entry() const { return entry_; }
    bool finished() const { return finished_; }

private:
    void join_part(std::size_t part);
    void recount(const PartRecord& record);
    void fail();

    PartsJob& job_;
    const PartRecord* records_;  // one for each of the job's parts
    ScanBuffer& buffer_;
    std::uint64_t entry_;
    std::uint64_t total_ = 0;
    std::size_t joined_ = 0;
    bool failed_ = false;
    bool finished_ = false;  // the rest of the file was counted in turn, or a read failed
};

void Join::advance(bool all)
{
    while (!finished_ && joined_ < job_.parts && (all || records_[joined_].done.load())) {
        join_part(joined_++);
    }
}

void Join::join_part(std::size_t part)
{
    const PartRecord& record = records_[part];
    const std::uint64_t start = job_.start_of(part);
    if (record.failed) {
        fail();
    } else if (entry_ == start) {
        total_ += record.total;
        entry_ = record.undecided;
    } else if ((part + 1 < job_.parts || !job_.reaches_end) && entry_ >= job_.start_of(part + 1)) {
        // No occurrence of the count from the start begins in this part.
    } else {
        recount(record);
    }
}

void Join::recount(const PartRecord& record)
{
    const Source source = job_.source(job_.wanted.handle);
    Cursor cursor{.offset = entry_};
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < record.mark_count; ++k) {
        const Mark& mark = record.marks[k];
        if (mark.end <= cursor.offset) {
            continue;
        }
        std::optional<std::uint64_t> counted =
            count_on(job_.needle, source, cursor, buffer_, mark.end - cursor.offset);
        if (!counted) {
            return fail();
        }
        count += *counted;
        if (undecided_from(buffer_, cursor) == mark.undecided) {
            total_ += count + (record.total - mark.count);
            entry_ = record.undecided;
            return;
        }
        if (cursor.ended) {
            break;  // the file ended sooner than when the part was read
        }
    }
    if (cursor.ended || record.mark_count == 0 ||
        record.marks[record.mark_count - 1].end == record.end) {
        // The whole part was counted again: that count is the true one.
        // (With no read at all, the part had nothing left to count.)
        total_ += count;
        if (cursor.begun) {
            entry_ = undecided_from(buffer_, cursor);
        }
        return;
    }
    job_.stop = true;
    std::optional<std::uint64_t> rest = count_on(job_.needle, source, cursor, buffer_);
    if (!rest) {
        return fail();
    }
    total_ += count + *rest;
    finished_ = true;
}

void Join::fail()
{
    failed_ = true;
    finished_ = true;
    job_.stop = true;
}

// Each part's own count, kept in its record; the caller's thread joins
// after each of its parts what is done.
class RecordedParts final : public PartWork {
public:
    RecordedParts(PartsJob& job, PartRecord* records, Join& join)
        : job_(job), records_(records), join_(join)
    {
    }

    std::optional<std::uint64_t> count(std::size_t part, ScanBuffer& buffer,
                                       dos::Handle handle) override
    {
        count_part(job_, part, buffer, handle, records_[part]);
        records_[part].done = true;
        return 0;
    }

    void after_own_part() override { join_.advance(false); }

private:
    PartsJob& job_;
    PartRecord* records_;
    Join& join_;
};

// Where the count of the parts stands between windows.
struct Progress {
    std::uint64_t entry;  // the first start the windows before left undecided
    std::uint64_t total = 0;
    bool finished = false;  // the count went on to the end of the file
};

// The parts of one window, counted at once and joined in order from the
// entry, which becomes the entry into the part after the window. False
// when a read failed.
bool count_window(PartsJob& job, ScanBuffer& buffer, Progress& progress)
{
    const threads::Own<PartRecord[]> records = threads::try_make_array<PartRecord>(job.parts);
    if (!records) {
        // No room for the notes: the rest is counted from start to end.
        progress.finished = true;
        Cursor cursor{.offset = progress.entry};
        std::optional<std::uint64_t> rest =
            count_on(job.needle, job.source(job.wanted.handle), cursor, buffer);
        progress.total += rest.value_or(0);
        return rest.has_value();
    }
    Join join(job, records.get(), buffer, progress.entry);
    RecordedParts work(job, records.get(), join);
    count_parts_at_once(job, work, buffer);
    join.advance(true);
    progress.finished = join.finished() && !join.failed();
    progress.entry = join.entry();
    progress.total += join.total();
    return !join.failed();
}

}  // namespace

// A string that can overlap itself: its parts counted at once, window by
// window, and joined in order.
std::optional<std::uint64_t> count_joined(const PreparedString& needle, const PartsWanted& wanted,
                                          ScanBuffer& buffer)
{
    const std::uint64_t part_size = wanted.capacities.part_size;
    const std::uint64_t window_parts = wanted.capacities.window_parts;
    const std::uint64_t parts = part_count(wanted);
    Progress progress{wanted.from};
    for (std::uint64_t first = 0; first < parts && !progress.finished; first += window_parts) {
        const std::uint64_t window = std::min<std::uint64_t>(window_parts, parts - first);
        const std::uint64_t from = wanted.from + first * part_size;
        SharedViews views(wanted.handle, from, static_cast<std::size_t>(window), wanted.capacities,
                          needle.length - 1, wanted.mapped);
        PartsJob job{.needle = needle,
                     .wanted = wanted,
                     .from = from,
                     .parts = static_cast<std::size_t>(window),
                     .views = views,
                     .reaches_end = first + window == parts};
        if (!count_window(job, buffer, progress)) {
            return std::nullopt;
        }
    }
    return progress.total;
}

}  // namespace duoscan::scan
