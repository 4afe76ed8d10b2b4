// The file arguments on several processors, with exactly the output of the
// sequential walk (walk/in_turn.cpp): the same lines, the same status,
// and on a failure the same last line, after which nothing is printed.
//
// The main thread expands the arguments in order (walk/expansion.h), as far
// as AHEAD inputs past the verdict it prints, and queues these inputs
// (walk/queue.h). Helpers count the small ordinary files among them ahead
// of their turn (walk/ahead.h). The main thread prints each verdict at its
// turn, and at that turn counts itself whatever was left to it: FIFOs,
// devices, sockets, large files (in parts, scan/parts.h) and anything that
// failed ahead. While a helper still counts the input at its turn, the
// main thread counts ahead, as a helper, what no helper has taken. Only the
// main thread prints, and only it ends the run.
//
// Answers as of the turn: a result or an expansion made more than
// STILL_FRESH before its turn is looked at again then. A result's age
// counts from before the count opened the file, so that a change made
// while it was under way, or while its helper waited for the processor
// after it (under a CPU quota), is never taken for one older than the
// result. (An expansion's age counts from the end of its listing: taken
// from its start, the helpers of a run on 5,000 files found 2,000 of them
// listed too long ago to go by the listing, looked at each by name, and
// the run took 3 % longer.) A file that changed since (identity, size,
// change times) is counted again; an argument is expanded again, and when
// its files are not the same ones, everything queued from it on is dropped
// and queued anew.
//
// Resources: when the main thread's own memory or descriptors run out, it
// first stops the helpers, so that they give theirs back, and then tries
// again.
//
// Threads: the main thread and up to MAX_THREADS - 1 helpers that count
// ahead; while the main thread counts a large file in parts at its turn, up
// to scan::MAX_HELPERS helpers count with it, so that a run has at most
// MAX_THREADS + MAX_HELPERS threads at once.
#include <algorithm>
#include <deque>
#include <memory>
#include <new>

#include "dos/files.h"
#include "dos/threads.h"
#include "walk/ahead.h"
#include "walk/expansion.h"
#include "walk/in_turn.h"
#include "walk/queue.h"

namespace duoscan::walk {

namespace {

using scan::Counted;

static_assert(MAX_THREADS - 1 <= scan::MAX_HELPERS, "a large file at its turn gets every thread");
// The fewest threads with which the parallel walk pays. With two, while the
// main thread waited for the helper's results, 5,000 small files took 1.5
// to 2 times as long as on one thread; since it counts ahead itself while
// it waits, they take 34.1 ms on two processors against 42.3 ms in turn
// (medians of 21 interleaved rounds).
constexpr std::size_t PARALLEL_FROM = 2;
// The fewest inputs for which helpers are started: where the arguments
// stand for fewer, the main thread alone counts them (a large one among
// them in parts). Starting the helpers cost a run on one small file 2.0 ms
// against 1.4 ms, and on 4 small files 2.1 against 1.5 (on two processors
// 1.5 against 1.25 and 1.5 against 1.3), but paid on 3 files of 6 MiB,
// 4.2 against 6.0 ms (4.5 against 5.6 on two); 15 processors, medians of
// 61 interleaved rounds.
constexpr std::size_t HELPERS_FROM = 4;

// The main thread's walk: what is expanded, and how far it is queued and
// printed. The places of the inputs [printed_, queued) are in use.
class Walk {
public:
    // The arguments are the run's, which outlive every look at them: only
    // the main thread looks, and never after the run.
    Walk(const PreparedString& needle, const FileNameList& arguments, std::size_t threads,
         std::size_t part_threads)
        : needle_(needle),
          arguments_(arguments),
          threads_(threads),
          part_threads_(part_threads),
          ahead_(std::make_shared<Ahead>(needle)),
          queue_(ahead_->queue())
    {
    }

    Ahead& ahead() { return *ahead_; }

    // Queues the first inputs and starts the helpers; none where the
    // arguments stand for fewer than HELPERS_FROM inputs, which the main
    // thread then counts alone. False when helpers were wanted and not one
    // started. Helpers started before the first expansion waited through
    // it, which made 5,000 small files 5 % slower in interleaved runs.
    bool start()
    {
        top_up();
        if (everything_queued() && queue_.queued() < HELPERS_FROM) {
            return true;  // the main thread alone counts them sooner
        }
        return ahead_->start(ahead_, threads_ - 1);
    }

    std::optional<Failure> print_in_turn(RunOutcome& outcome)
    {
        for (;;) {
            top_up();
            if (printed_ == queue_.queued()) {
                if (!pending_failure_) {
                    return std::nullopt;  // every input printed
                }
                // The search may have failed for memory or a descriptor
                // that the helpers held: without them, it looks again,
                // however fresh it is, as the walk in turn looks twice.
                Expansion& last = expansions_.back();
                ahead_->stop();
                last.when = Clock::time_point{};
                if (!refresh(last)) {
                    return last.failure;
                }
                continue;
            }
            QueuedInput& queued = queue_.at(printed_);
            if (queued.index == 0 && refresh(*queued.expansion)) {
                continue;  // its files changed, and are queued anew
            }
            const Counted counted = result_at_turn(queued);
            if (std::optional<Failure> failure =
                    print_counted(queued.input.name, counted, outcome)) {
                return failure;
            }
            const bool last = queued.index + 1 == queued.expansion->files.size();
            queue_.free(queued);
            ++printed_;
            if (last) {
                expansions_.pop_front();
            }
        }
    }

private:
    // Every argument is expanded and every input of it queued.
    bool everything_queued() const
    {
        return pending_failure_ ||
               (next_argument_ == arguments_.size() &&
                (expansions_.empty() || next_index_ == expansions_.back().files.size()));
    }

    // Queues inputs while there is room for a batch, expanding the next
    // argument when the ones before are queued. An argument that matches
    // nothing ends the queue: the run ends there at its turn.
    void top_up()
    {
        std::size_t queued = queue_.queued();
        if (queued - printed_ > AHEAD - QUEUE_BATCH) {
            return;
        }
        while (queued - printed_ < AHEAD) {
            if (expansions_.empty() || next_index_ == expansions_.back().files.size()) {
                if (pending_failure_ || next_argument_ == arguments_.size()) {
                    break;
                }
                expansions_.push_back(expand(arguments_[next_argument_], next_argument_));
                ++next_argument_;
                next_index_ = 0;
                pending_failure_ = expansions_.back().failure.has_value();
                continue;
            }
            Expansion& expansion = expansions_.back();
            QueuedInput& place = queue_.at(queued);
            const dos::Listed& file = expansion.files[next_index_];
            place.input.kind = scan::Input::Kind::NAMED_FILE;
            place.input.name.assign(expansion.prefix);
            place.input.name += file.name;
            place.input.may_be_output = file.may_be_output;
            place.listed_ordinary = file.ordinary;
            place.listed = expansion.when;
            place.expansion = &expansion;
            place.index = next_index_++;
            queue_.add(queued++);
        }
        if (queued != printed_) {
            queue_.wake_helpers();
        }
    }

    // At the turn of an argument: when its expansion is no longer fresh,
    // expands it again. When that finds other files, the inputs it has
    // alike from the first stay queued as they are; those after them, and
    // everything queued from later arguments, are dropped, and the new
    // files are queued in their place. True when anything changed.
    bool refresh(Expansion& expansion)
    {
        if (Clock::now() - expansion.when <= STILL_FRESH) {
            return false;
        }
        Expansion again = expand(arguments_[expansion.argument], expansion.argument);
        expansion.when = again.when;
        const std::size_t alike = files_alike(expansion, again);
        if (alike == expansion.files.size() && alike == again.files.size() &&
            expansion.failure.has_value() == again.failure.has_value()) {
            // The same files; a failure is the latest look's, as the walk in
            // turn reports its last look (a folder that could not be read
            // may since have found no memory).
            expansion.failure = std::move(again.failure);
            return false;
        }
        // The argument's first input is the one being printed.
        const std::size_t keep = std::min(printed_ + alike, queue_.queued());
        queue_.drop_from(keep);
        while (expansions_.back().argument > expansion.argument) {
            expansions_.pop_back();
        }
        expansion.files.resize(alike);
        for (std::size_t k = alike; k < again.files.size(); ++k) {
            expansion.files.push_back(std::move(again.files[k]));
        }
        expansion.failure = std::move(again.failure);
        next_argument_ = expansion.argument + 1;
        next_index_ = keep - printed_;
        pending_failure_ = expansion.failure.has_value();
        return true;
    }

    // The input's result at its turn: counted now by the main thread when
    // no helper has taken it or a helper left it, or when what a helper
    // counted is no longer fresh and the file has changed since.
    Counted result_at_turn(QueuedInput& queued)
    {
        if (queue_.take_at_turn(queued)) {
            return count_at_turn(queued.input);
        }
        // A helper has it: the main thread counts what no helper has taken
        // yet until it is done, so that it counts as one more helper
        // rather than waiting.
        while (queued.state.load() != QueuedInput::DONE &&
               ahead_->count_while_waiting(main_buffer(), printed_)) {
        }
        queue_.wait_until_done(queued);
        const Counted& counted = queued.counted;
        if (counted.outcome != Counted::Outcome::COUNTED) {
            return count_at_turn(queued.input);
        }
        if (Clock::now() - queued.begun > STILL_FRESH) {
            std::optional<dos::FileInfo> now = dos::file_info(queued.input.name);
            if (!now || !dos::same_content(*now, counted.seen)) {
                return count_at_turn(queued.input);
            }
        }
        return counted;
    }

    // Counts an input at its turn, as the sequential walk would. An open
    // that finds no descriptor while helpers hold some tries again once
    // they have closed theirs.
    Counted count_at_turn(const scan::Input& input)
    {
        for (;;) {
            Counted counted = scan::count_input(needle_, input, main_buffer(),
                                                scan::Reading{.threads = part_threads_});
            if (counted.outcome != Counted::Outcome::FAILED || !counted.no_descriptor ||
                !ahead_->hold_off()) {
                return counted;
            }
        }
    }

    const PreparedString& needle_;
    const FileNameList& arguments_;
    const std::size_t threads_;
    const std::size_t part_threads_;
    const std::shared_ptr<Ahead> ahead_;  // shared with the helpers
    InputQueue& queue_;

    std::deque<Expansion> expansions_;  // from the argument being printed on
    std::size_t next_argument_ = 0;     // the next argument to expand
    std::size_t next_index_ = 0;        // the next input of the last expansion to queue
    bool pending_failure_ = false;      // the run ends after the last expansion
    std::size_t printed_ = 0;
};

// While the walk prints, memory the main thread cannot get is first taken
// back from the helpers, which then stop; only when there are none left
// does the run end as it would on one processor. Helpers never allocate
// through new, so the handler runs in the main thread. The C++ runtime
// calls a new-handler without an argument, so the helpers it stops are
// kept here, for as long as this guard lives: the one such record of the
// run.
class MemoryFromHelpers {
public:
    explicit MemoryFromHelpers(Ahead& ahead)
    {
        ahead_ = &ahead;
        before_ = std::set_new_handler(out_of_memory);
    }
    ~MemoryFromHelpers()
    {
        std::set_new_handler(before_);
        ahead_ = nullptr;
    }
    MemoryFromHelpers(const MemoryFromHelpers&) = delete;
    MemoryFromHelpers& operator=(const MemoryFromHelpers&) = delete;

private:
    static void out_of_memory()
    {
        if (ahead_->stop()) {
            return;  // the allocation is tried again
        }
        if (before_ != nullptr) {
            before_();
        }
    }

    static inline Ahead* ahead_ = nullptr;
    static inline std::new_handler before_ = nullptr;
};

}  // namespace

std::optional<Failure> scan_file_arguments(const PreparedString& needle,
                                           const FileNameList& arguments, RunOutcome& outcome)
{
    const std::size_t processors = dos::processor_count();
    const std::size_t threads = std::min(processors, MAX_THREADS);
    const std::size_t part_threads = std::min(processors, scan::MAX_HELPERS + 1);
    if (threads < PARALLEL_FROM) {
        return scan_arguments_in_turn(needle, arguments, outcome, part_threads);
    }
    Walk walk(needle, arguments, threads, part_threads);
    if (!walk.start()) {
        return scan_arguments_in_turn(needle, arguments, outcome, part_threads);
    }
    std::optional<Failure> failure;
    {
        const MemoryFromHelpers guard(walk.ahead());
        failure = walk.print_in_turn(outcome);
    }
    // A helper still inside a read keeps its share, and frees it when it
    // ends.
    walk.ahead().finish();
    return failure;
}

}  // namespace duoscan::walk
