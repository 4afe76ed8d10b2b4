#include "scan/parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>

#include "scan/mapping.h"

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

// A lock held only while a view is looked up or mapped: a thread that finds
// it held waits in the system, not on the processor.
class ViewLock {
public:
    void lock()
    {
        std::uint32_t seen = FREE;
        if (state_.compare_exchange_strong(seen, HELD)) {
            return;
        }
        while (state_.exchange(WAITED_FOR) != FREE) {
            dos::wait_for_change(state_, WAITED_FOR);
        }
    }
    void unlock()
    {
        if (state_.exchange(FREE) == WAITED_FOR) {
            dos::wake_waiters(state_);
        }
    }

    // Holds the lock for as long as it lives.
    class Held {
    public:
        explicit Held(ViewLock& lock) : lock_(lock) { lock_.lock(); }
        ~Held() { lock_.unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ViewLock& lock_;
    };

private:
    static constexpr std::uint32_t FREE = 0;
    static constexpr std::uint32_t HELD = 1;
    static constexpr std::uint32_t WAITED_FOR = 2;  // held, and someone may wait
    std::atomic<std::uint32_t> state_{FREE};
};

// The views that the parts of one run share, `view_parts` parts to a view:
// a view is mapped when the first of its parts is counted and unmapped when
// the last is done, so that what is mapped at once, and its page tables,
// stay within a few views whatever the file's size. Parts are taken in
// order and a thread counts one at a time, so at most one view more than
// there are threads is in use at once. A part whose view did not map (or
// finds no slot, which the bound rules out) is counted in windows of its
// own (count_in_place).
class Views {
public:
    Views(dos::Handle handle, std::uint64_t from, std::size_t parts, const Capacities& capacities,
          std::uint64_t reach, bool mapped)
        : handle_(handle),
          from_(from),
          parts_(parts),
          part_size_(capacities.part_size),
          view_parts_(capacities.view_parts),
          reach_(reach),
          mapped_(dos::HAS_MAPPING && mapped)
    {
    }
    ~Views()
    {
        for (Slot& slot : slots_) {
            if (slot.view) {
                dos::unmap_view(*slot.view);
            }
        }
    }
    Views(const Views&) = delete;
    Views& operator=(const Views&) = delete;

    // The view that holds the part, mapped now if it is its first; none
    // where the run is not mapped or the view is not there.
    const dos::View* take(std::size_t part)
    {
        if (!mapped_) {
            return nullptr;
        }
        const std::size_t view = part / view_parts_;
        const ViewLock::Held held(lock_);
        Slot* free = nullptr;
        for (Slot& slot : slots_) {
            if (slot.in_use && slot.number == view) {
                return slot.view ? &*slot.view : nullptr;
            }
            if (!slot.in_use && free == nullptr) {
                free = &slot;
            }
        }
        if (free == nullptr) {
            return nullptr;
        }
        const std::size_t first = view * view_parts_;
        const std::size_t last = std::min(parts_, first + view_parts_);
        // From a multiple of MAP_ALIGNMENT, as count_in_place maps, and on
        // past the view's last part as far as its reads go.
        const std::uint64_t start = from_ + first * part_size_;
        const std::uint64_t aligned = start - start % MAP_ALIGNMENT;
        const std::uint64_t end = std::min(from_ + last * part_size_ + reach_, size_now());
        *free = Slot{.number = view, .in_use = true, .left = last - first, .view = std::nullopt};
        if (end > start && end - aligned <= SIZE_MAX) {
            free->view = dos::map_view(handle_, aligned, static_cast<std::size_t>(end - aligned));
        }
        return free->view ? &*free->view : nullptr;
    }

    // The part is done with its view; the last part of a view unmaps it.
    void done(std::size_t part)
    {
        if (!mapped_) {
            return;
        }
        const std::size_t view = part / view_parts_;
        std::optional<dos::View> gone;
        {
            const ViewLock::Held held(lock_);
            for (Slot& slot : slots_) {
                if (slot.in_use && slot.number == view && --slot.left == 0) {
                    gone = slot.view;
                    slot = Slot{};
                }
            }
        }
        if (gone) {
            dos::unmap_view(*gone);
        }
    }

private:
    struct Slot {
        std::size_t number = 0;  // the view's place in the run, from 0
        bool in_use = false;
        std::size_t left = 0;  // its parts not done yet
        std::optional<dos::View> view;
    };

    // Where the file ends now: a view never maps past it.
    std::uint64_t size_now() const
    {
        std::optional<dos::FileInfo> info = dos::file_info(handle_);
        return info ? info->size : 0;
    }

    dos::Handle handle_;
    std::uint64_t from_;
    std::size_t parts_;
    std::uint64_t part_size_;
    std::size_t view_parts_;
    std::uint64_t reach_;
    bool mapped_;
    ViewLock lock_;
    std::array<Slot, MAX_HELPERS + 2> slots_;
};

// One run of parts counted at once: the whole rest of the file, or one
// window of it. Parts are taken in order, each by whichever thread is free;
// each thread adds up its own parts, or, for a string that can overlap
// itself, fills in each part's record.
struct PartsJob {
    const PreparedString& needle;
    const PartsWanted& wanted;
    std::uint64_t from;  // where the first part starts
    std::size_t parts;
    Views& views;
    PartRecord* records = nullptr;     // one for each part, where they are kept
    bool reaches_end = true;           // its last part is the file's last
    std::atomic<std::size_t> next{0};  // the next part not yet taken
    std::atomic<bool> stop{false};     // a read failed, or the rest is counted in turn

    std::uint64_t start_of(std::size_t part) const
    {
        return from + part * wanted.capacities.part_size;
    }
    // Bytes a part reads: its own and the string's length - 1 of the next;
    // the file's last part reads on to the end, wherever the end now is.
    std::uint64_t limit_of(std::size_t part) const
    {
        return part + 1 < parts || !reaches_end ? wanted.capacities.part_size + needle.length - 1
                                                : UNLIMITED;
    }
    // The file read at offsets, counted in place where it is mapped: in
    // `view` where that holds it, else in windows of its own.
    Source source(const dos::View* view = nullptr) const
    {
        return Source{.handle = wanted.handle,
                      .positional = true,
                      .mapped = wanted.mapped,
                      .view = view,
                      .capacities = wanted.capacities};
    }
};

class Join;

// Takes parts until none is left or the job stops, and counts each; where
// records are kept, the caller's thread (with `join`) joins after each part
// what is done. Returns the sum of the parts it counted without records.
std::uint64_t count_parts(PartsJob& job, ScanBuffer& buffer, Join* join = nullptr);

// A thread that helps count one job's parts in a buffer of its own.
struct Helper final : dos::ThreadTask {
    PartsJob* job = nullptr;
    OwnBuffer buffer;
    std::uint64_t total = 0;  // written by the helper, read after it was joined
    dos::Thread thread = 0;

    void run() override { total = count_parts(*job, *buffer); }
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

// Counts the job's parts on up to the threads it wants, the caller's among
// them, with `join` (if any) in the caller's; returns the sum of the parts
// counted without records.
std::uint64_t count_parts_at_once(PartsJob& job, ScanBuffer& buffer, Join* join)
{
    Helpers helpers(job, job.wanted.threads);
    std::uint64_t total = count_parts(job, buffer, join);
    return total + helpers.join();
}

// A part's own count, read by read, with a mark after each of its first;
// the rest of the part after those in one go.
void count_part(PartsJob& job, std::size_t part, ScanBuffer& buffer, PartRecord& record)
{
    const Source source = job.source(job.views.take(part));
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
    Join(PartsJob& job, ScanBuffer& buffer, std::uint64_t entry)
        : job_(job), buffer_(buffer), entry_(entry)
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
    ScanBuffer& buffer_;
    std::uint64_t entry_;
    std::uint64_t total_ = 0;
    std::size_t joined_ = 0;
    bool failed_ = false;
    bool finished_ = false;  // the rest of the file was counted in turn, or a read failed
};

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
    auto* records = reinterpret_cast<PartRecord*>(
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
    dos::release(reinterpret_cast<Byte*>(records));
    return !join.failed();
}

// A string that can overlap itself: its parts counted at once, window by
// window, and joined in order.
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
        const std::uint64_t from = wanted.from + first * part_size;
        Views views(wanted.handle, from, static_cast<std::size_t>(window), wanted.capacities,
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

std::uint64_t count_parts(PartsJob& job, ScanBuffer& buffer, Join* join)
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
        Cursor cursor{.offset = job.start_of(part), .kernel = job.wanted.kernel};
        std::optional<std::uint64_t> counted = count_on(
            job.needle, job.source(job.views.take(part)), cursor, buffer, job.limit_of(part));
        job.views.done(part);
        if (!counted) {
            job.stop = true;
        } else {
            total += *counted;
        }
    }
    return total;
}

}  // namespace

void ReleaseBuffer::operator()(ScanBuffer* buffer) const
{
    buffer->~ScanBuffer();
    dos::release(reinterpret_cast<Byte*>(buffer));
}

OwnBuffer try_new_buffer()
{
    Byte* memory = dos::try_allocate(sizeof(ScanBuffer), alignof(ScanBuffer));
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
    Views views(wanted.handle, wanted.from, static_cast<std::size_t>(parts), wanted.capacities,
                needle.length - 1, wanted.mapped);
    PartsJob job{.needle = needle,
                 .wanted = wanted,
                 .from = wanted.from,
                 .parts = static_cast<std::size_t>(parts),
                 .views = views};
    const std::uint64_t total = count_parts_at_once(job, buffer, nullptr);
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
        // A file read from the disk is read in one long run per thread, so
        // that the system reads ahead within each.
        Capacities capacities = wanted.capacities;
        if (cache == FileCache::NOT_HELD) {
            // Each thread's share, in whole reads, so that the last part is
            // no shorter than the others by more than a read per thread.
            const std::uint64_t threads = std::min(wanted.threads, MAX_HELPERS + 1);
            const std::uint64_t rest = info->size > from ? info->size - from : 0;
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
                                          .threads = wanted.threads,
                                          .capacities = capacities},
                              buffer);
    }
    const FileCache cache =
        large ? probe_file_cache(handle, cursor.offset, info->size) : FileCache::SMALL_PAGES;
    const Source rest{.handle = handle,
                      .positional = info && info->regular,
                      .mapped = cache == FileCache::LARGE_BLOCKS,
                      .capacities = wanted.capacities};
    if (cache == FileCache::NOT_HELD) {
        dos::will_read_in_order(handle);
    }
    return count_on(needle, rest, cursor, buffer, wanted.bytes);
}

}  // namespace duoscan::scan
