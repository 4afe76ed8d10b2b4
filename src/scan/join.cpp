// The join of the parts of a string that can overlap itself, in order. The
// count from the file's start enters each part at its first start that the
// parts before left undecided (an occurrence of theirs may reach into this
// part). Where that is the part's first byte, the part's own count stands.
// Elsewhere the part is counted again from the entry, read by read to the
// ends of the part's own reads, until both stand at the same undecided
// start: from there they agree. Where they never meet within the marks
// (periodic data, such as "aaa" in a run of a's), the rest of the file is
// counted from start to end, and the job stops.
#include <algorithm>
#include <new>

#include "scan/parts_job.h"

namespace duoscan::scan {

void count_part(PartsJob& job, std::size_t part, ScanBuffer& buffer, PartRecord& record)
{
    const Source source = job.source();
    const std::size_t read_size = source.capacities.read_size;
    Cursor cursor{.offset = job.start_of(part)};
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
}

void Join::advance(bool all)
{
    while (!finished_ && joined_ < job_.parts && (all || job_.records[joined_].done.load())) {
        join_part(joined_++);
    }
}

void Join::join_part(std::size_t part)
{
    const PartRecord& record = job_.records[part];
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
    const Source source = job_.source();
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

namespace {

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
    auto* records = static_cast<PartRecord*>(
        dos::try_allocate(job.parts * sizeof(PartRecord), alignof(PartRecord)));
    if (records == nullptr) {
        // No room for the notes: the rest is counted from start to end.
        progress.finished = true;
        Cursor cursor{.offset = progress.entry};
        std::optional<std::uint64_t> rest = count_on(job.needle, job.source(), cursor, buffer);
        progress.total += rest.value_or(0);
        return rest.has_value();
    }
    for (std::size_t k = 0; k < job.parts; ++k) {
        new (&records[k]) PartRecord;
    }
    job.records = records;
    Join join(job, buffer, progress.entry);
    count_parts_at_once(job, buffer, &join);
    join.advance(true);
    progress.finished = join.finished() && !join.failed();
    progress.entry = join.entry();
    progress.total += join.total();
    for (std::size_t k = 0; k < job.parts; ++k) {
        records[k].~PartRecord();
    }
    dos::release(records);
    return !join.failed();
}

}  // namespace

std::optional<std::uint64_t> count_joined(const PreparedString& needle, const PartsWanted& wanted,
                                          ScanBuffer& buffer)
{
    const std::uint64_t part_size = wanted.capacities.part_size;
    const std::uint64_t window_parts = wanted.capacities.window_parts;
    const std::uint64_t length = wanted.size > wanted.from ? wanted.size - wanted.from : 0;
    const std::uint64_t parts = std::max<std::uint64_t>(1, (length + part_size - 1) / part_size);
    Progress progress{wanted.from};
    for (std::uint64_t first = 0; first < parts && !progress.finished; first += window_parts) {
        const std::uint64_t window = std::min<std::uint64_t>(window_parts, parts - first);
        PartsJob job{needle, wanted, wanted.from + first * part_size,
                     static_cast<std::size_t>(window)};
        job.reaches_end = first + window == parts;
        if (!count_window(job, buffer, progress)) {
            return std::nullopt;
        }
    }
    return progress.total;
}

}  // namespace duoscan::scan
