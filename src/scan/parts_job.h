// What the threads counting one file in parts share (scan/parts.cpp), and
// the join of the parts of a string that can overlap itself
// (scan/join.cpp). Only those two files see it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "scan/parts.h"

namespace duoscan::scan {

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

// One run of parts counted at once: the whole rest of the file, or one
// window of it. Parts are taken in order, each by whichever thread is free;
// each thread adds up its own parts, or, for a string that can overlap
// itself, fills in each part's record.
struct PartsJob {
    const PreparedString& needle;
    const PartsWanted& wanted;
    std::uint64_t from;  // where the first part starts
    std::size_t parts;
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
    // The file read at offsets, counted in place where the view holds it.
    Source source() const
    {
        return Source{.handle = wanted.handle,
                      .positional = true,
                      .mapped = wanted.view != nullptr,
                      .view = wanted.view,
                      .capacities = wanted.capacities};
    }
};

class Join;

// Takes parts until none is left or the job stops, and counts each; where
// records are kept, the caller's thread (with `join`) joins after each part
// what is done. Returns the sum of the parts it counted without records.
std::uint64_t count_parts(PartsJob& job, ScanBuffer& buffer, Join* join = nullptr);

// Counts the job's parts on up to `threads` threads, the caller's among
// them, with `join` (if any) in the caller's; returns the sum of the parts
// counted without records.
std::uint64_t count_parts_at_once(PartsJob& job, ScanBuffer& buffer, Join* join);

// A part's own count, read by read, with a mark after each of its first;
// the rest of the part after those in one go.
void count_part(PartsJob& job, std::size_t part, ScanBuffer& buffer, PartRecord& record);

// A string that can overlap itself: its parts counted at once, window by
// window, and joined in order.
std::optional<std::uint64_t> count_joined(const PreparedString& needle, const PartsWanted& wanted,
                                          ScanBuffer& buffer);

// Joins the parts of one window in order (scan/join.cpp).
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

}  // namespace duoscan::scan
