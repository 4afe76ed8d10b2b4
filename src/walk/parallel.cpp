// The file arguments on several processors, with exactly the output of the
// sequential walk (walk/in_turn.cpp): the same lines, the same status,
// and on a failure the same last line, after which nothing is printed.
//
// The main thread expands the arguments in order, as far as AHEAD inputs
// past the verdict it prints, and queues these inputs. Workers take them in
// order and count each small ordinary file ahead of its turn (Reading::ahead
// in scan/input.h). The main thread prints each verdict at its turn, and at
// that turn counts itself whatever was left to it: FIFOs, devices, sockets,
// large files (in parts, scan/parts.h) and anything that failed ahead. Only
// the main thread prints, and only it ends the run.
//
// Answers as of the turn: a result or an expansion made more than
// STILL_FRESH before its turn is looked at again then. A result's age
// counts from before the count opened the file, so that a change made
// while it was under way, or while its worker waited for the processor
// after it (under a CPU quota), is never taken for one older than the
// result. (An expansion's age counts from the end of its listing: taken
// from its start, the workers of a run on 5,000 files found 2,000 of them
// listed too long ago to go by the listing, looked at each by name, and
// the run took 3 % longer.) A file that changed
// since (identity, size, change times) is counted again; an argument is
// expanded again, and when its files are not the same ones, everything
// queued from it on is dropped and queued anew.
//
// Resources: a worker that does not start or gets no buffer, and a
// descriptor a worker cannot get, make fewer workers, down to none; the
// main thread does what is left. When the main thread's own memory or
// descriptors run out, it first stops the workers, so that they give theirs
// back, and then tries again. Waits spin briefly, then block. At the end
// the run does not wait for a worker that is still inside a read: the walk
// is shared by the run and by each worker, and the last of them to let go
// frees it.
//
// Threads: the main thread and up to MAX_THREADS - 1 workers; while the
// main thread counts a large file in parts at its turn, up to
// scan::MAX_HELPERS helpers count with it, so that a run has at most
// MAX_THREADS + MAX_HELPERS threads at once.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "scan/parts.h"
#include "threads/memory.h"
#include "walk/arguments.h"
#include "walk/in_turn.h"

namespace duoscan::walk {

namespace {

using Clock = std::chrono::steady_clock;
using scan::Counted;
using scan::Input;
using scan::Reading;

// The threads a run uses for its files: the processors it may run on, up
// to MAX_THREADS. Measured on 15 cores (bench/RESULTS.md): many small files
// get slower past 8 threads, and a large file gains little more.
constexpr std::size_t MAX_THREADS = 8;
static_assert(MAX_THREADS - 1 <= scan::MAX_HELPERS, "a large file at its turn gets every thread");
// How far the workers may read ahead of the verdict being printed, and how
// many free places the main thread gathers before it queues more (one wake
// of the workers for a batch, not one for each input). Chosen.
constexpr std::size_t AHEAD = 256;
constexpr std::size_t QUEUE_BATCH = 32;
// The fewest threads with which the parallel walk pays. With two (which may
// be two halves of one core), one worker and the main thread made 5,000
// small files 1.5 to 2 times slower than one thread, and a frequent word in
// a large file 1.2 times slower in two parts at once.
constexpr std::size_t PARALLEL_FROM = 3;
// The fewest inputs for which workers are started: where the arguments
// stand for fewer, the main thread alone counts them (a large one among
// them in parts, with helpers). Starting the workers cost a run on one
// small file 6.5 ms against 4.0 ms, on 4 files 5.7 against 3.7 and on 3
// files of 6 MiB 8.1 against 6.7 (15 processors, medians of interleaved
// runs); from many files on, the workers pay.
constexpr std::size_t WORKERS_FROM = 4;
// How old a result or an expansion may be at its turn and still stand
// unchecked. A run that never waits consumes what is read ahead well within
// it (5,000 small files: under a millisecond from count to print), so it
// pays nothing for the checks; chosen.
constexpr Clock::duration STILL_FRESH = std::chrono::milliseconds(5);
// How long a wait looks at its word, first in a tight loop and then giving
// the processor away between looks, before it blocks: a hand-over usually
// takes less, and blocking costs the waker a system call and the waiter a
// wake-up. Chosen; a wait at a FIFO or a stalled reader lasts far longer.
constexpr int SPINS = 1000;
constexpr Clock::duration SPIN_TIME = std::chrono::microseconds(200);

// A count of events that threads wait on: one who waits notes the count,
// looks at what it waits for, and waits only while the count is unchanged,
// so that no event between the look and the wait is missed.
class Events {
public:
    std::uint32_t seen() const { return count_.load(); }

    void wait(std::uint32_t seen)
    {
        const Clock::time_point give_up = Clock::now() + SPIN_TIME;
        for (int spin = 0; count_.load() == seen; ++spin) {
            if (spin >= SPINS) {
                if (Clock::now() > give_up) {
                    break;
                }
                std::this_thread::yield();
            }
        }
        if (count_.load() != seen) {
            return;
        }
        ++waiters_;
        while (count_.load() == seen) {
            dos::wait_for_change(count_, seen);
        }
        --waiters_;
    }

    void signal()
    {
        ++count_;
        if (waiters_.load() != 0) {
            dos::wake_waiters(count_);
        }
    }

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> waiters_{0};
};

// The files of one argument, as found at `when`: the listing itself, so
// that the walk holds no more names than the sequential one does.
struct Expansion {
    std::size_t argument = 0;
    std::string_view prefix;  // of the argument, as typed
    std::vector<dos::Listed> files;
    std::optional<Failure> no_match;  // the argument matched nothing
    Clock::time_point when;
};

Expansion expand(const std::string& argument, std::size_t index)
{
    Expansion expansion;
    expansion.argument = index;
    ArgumentFiles files;
    expansion.no_match = first_file(argument, files);
    expansion.prefix = files.prefix;
    expansion.files = take_files(files);
    expansion.when = Clock::now();
    return expansion;
}

// How many files, from the first, the two expansions have alike.
std::size_t files_alike(const Expansion& a, const Expansion& b)
{
    std::size_t alike = 0;
    while (alike < a.files.size() && alike < b.files.size() &&
           a.files[alike].name == b.files[alike].name) {
        ++alike;
    }
    return alike;
}

// One queued input. The main thread fills in the input before queueing it;
// whoever claims it fills in the result before marking it done.
struct Slot {
    enum : std::uint32_t { EMPTY, QUEUED, CLAIMED, DONE };
    std::atomic<std::uint32_t> state{EMPTY};
    Input input;
    bool listed_ordinary = false;  // and when it was listed so:
    Clock::time_point listed;
    Expansion* expansion = nullptr;
    std::size_t index = 0;  // of the input in its expansion
    Counted counted;
    Clock::time_point begun;  // just before the count opened the file
};

class Walk {
public:
    // The walk keeps its own copy of the string: a worker may still be
    // counting when the run has ended and the caller's copy is gone. The
    // arguments are the run's, which outlive every look at them: only the
    // main thread looks, and never after the run.
    Walk(const PreparedString& needle, const FileNameList& arguments, std::size_t threads)
        : needle_(needle), arguments_(arguments), threads_(threads)
    {
    }

    // Queues the first inputs and starts the workers, each with a share of
    // `self`, the walk; none where the arguments stand for fewer than
    // WORKERS_FROM inputs, which the main thread then counts alone. False
    // when workers were wanted and not one started. Workers started before
    // the first expansion waited through it, which made 5,000 small files
    // 5 % slower in interleaved runs.
    bool start(const std::shared_ptr<Walk>& self)
    {
        top_up();
        if (everything_queued() && queued_.load() < WORKERS_FROM) {
            return true;  // the main thread alone counts them sooner
        }
        for (std::size_t k = 0; k + 1 < threads_ && k < workers_.size(); ++k) {
            Worker& worker = workers_[k];
            worker.walk = self;
            // A new thread's first release or allocation of memory may hold a
            // descriptor for a moment (glibc reads the processor count for
            // its arenas), so a worker counts as holding one from its start
            // until it has its buffer: where the main thread finds none free
            // for the input at its turn, it waits for these too.
            ++open_by_workers_;
            std::optional<dos::Thread> thread = dos::start_thread(worker);
            if (!thread) {
                --open_by_workers_;
                worker.walk.reset();
                break;
            }
            worker.thread = *thread;
            ++started_;
        }
        return started_ > 0;
    }

    std::optional<Failure> print_in_turn(RunOutcome& outcome)
    {
        for (;;) {
            top_up();
            if (printed_ == queued_.load()) {
                if (!pending_no_match_) {
                    return std::nullopt;  // every input printed
                }
                // The search may have failed for memory or a descriptor
                // that the workers held: without them, it looks again,
                // however fresh it is, as the walk in turn looks twice.
                Expansion& last = expansions_.back();
                stop_workers();
                last.when = Clock::time_point{};
                if (!refresh(last)) {
                    return last.no_match;
                }
                continue;
            }
            Slot& slot = slot_at(printed_);
            if (slot.index == 0 && refresh(*slot.expansion)) {
                continue;  // its files changed, and are queued anew
            }
            Counted counted = result_at_turn(slot);
            if (counted.outcome == Counted::Outcome::FAILED) {
                return Failure{counted.failure, slot.input.name};
            }
            print_verdict(slot.input.name, counted.count, outcome);
            const bool last = slot.index + 1 == slot.expansion->files.size();
            slot.state = Slot::EMPTY;
            ++printed_;
            if (last) {
                expansions_.pop_front();
            }
        }
    }

    // Ends the workers that wait; one that is still counting is left
    // behind to end on its own.
    void finish()
    {
        stopping_ = true;
        queued_events_.signal();
        for (std::size_t k = 0; k < started_; ++k) {
            if (workers_[k].busy.load()) {
                dos::detach_thread(workers_[k].thread);
            } else {
                dos::join_thread(workers_[k].thread);
            }
        }
        started_ = 0;
    }

    // Stops every worker and waits until it has ended and given its memory
    // back. False when there was none.
    bool stop_workers()
    {
        if (started_ == 0) {
            return false;
        }
        stopping_ = true;
        queued_events_.signal();
        for (std::size_t k = 0; k < started_; ++k) {
            dos::join_thread(workers_[k].thread);
        }
        started_ = 0;
        return true;
    }

private:
    struct Worker final : dos::ThreadTask {
        // The worker's share of the walk, which its thread takes over at
        // its start: the walk then lives until the thread has let go too.
        std::shared_ptr<Walk> walk;
        dos::Thread thread = 0;
        std::atomic<bool> busy{false};  // inside a count

        void run() override
        {
            const std::shared_ptr<Walk> owner = std::move(walk);
            owner->work(*this);
        }
    };

    Slot& slot_at(std::size_t sequence) { return slots_[sequence % AHEAD]; }

    // Every argument is expanded and every input of it queued.
    bool everything_queued() const
    {
        return pending_no_match_ ||
               (next_argument_ == arguments_.size() &&
                (expansions_.empty() || next_index_ == expansions_.back().files.size()));
    }

    // Queues inputs while there is room for a batch, expanding the next
    // argument when the ones before are queued. An argument that matches
    // nothing ends the queue: the run ends there at its turn.
    void top_up()
    {
        std::size_t queued = queued_.load();
        if (queued - printed_ > AHEAD - QUEUE_BATCH) {
            return;
        }
        while (queued - printed_ < AHEAD) {
            if (expansions_.empty() || next_index_ == expansions_.back().files.size()) {
                if (pending_no_match_ || next_argument_ == arguments_.size()) {
                    break;
                }
                expansions_.push_back(expand(arguments_[next_argument_], next_argument_));
                ++next_argument_;
                next_index_ = 0;
                pending_no_match_ = expansions_.back().no_match.has_value();
                continue;
            }
            Expansion& expansion = expansions_.back();
            Slot& slot = slot_at(queued);
            const dos::Listed& file = expansion.files[next_index_];
            slot.input.kind = Input::Kind::NAMED_FILE;
            slot.input.name.assign(expansion.prefix);
            slot.input.name += file.name;
            slot.listed_ordinary = file.ordinary;
            slot.listed = expansion.when;
            slot.expansion = &expansion;
            slot.index = next_index_++;
            slot.state = Slot::QUEUED;
            queued_ = ++queued;
        }
        if (queued != printed_) {
            queued_events_.signal();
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
            expansion.no_match.has_value() == again.no_match.has_value()) {
            return false;
        }
        // The argument's first input is the one being printed.
        const std::size_t keep = std::min(printed_ + alike, queued_.load());
        for (std::size_t sequence = keep; sequence < queued_.load(); ++sequence) {
            Slot& slot = slot_at(sequence);
            std::uint32_t queued = Slot::QUEUED;
            if (!slot.state.compare_exchange_strong(queued, Slot::EMPTY)) {
                wait_until_done(slot);  // a worker may still read its input
                slot.state = Slot::EMPTY;
            }
        }
        queued_ = keep;
        next_ = keep;
        while (expansions_.back().argument > expansion.argument) {
            expansions_.pop_back();
        }
        expansion.files.resize(alike);
        for (std::size_t k = alike; k < again.files.size(); ++k) {
            expansion.files.push_back(std::move(again.files[k]));
        }
        expansion.no_match = std::move(again.no_match);
        next_argument_ = expansion.argument + 1;
        next_index_ = keep - printed_;
        pending_no_match_ = expansion.no_match.has_value();
        return true;
    }

    void wait_until_done(const Slot& slot)
    {
        for (;;) {
            std::uint32_t seen = done_events_.seen();
            if (slot.state.load() == Slot::DONE) {
                return;
            }
            done_events_.wait(seen);
        }
    }

    // The input's result at its turn: counted now by the main thread when
    // no worker has taken it or a worker left it, or when what a worker
    // counted is no longer fresh and the file has changed since.
    Counted result_at_turn(Slot& slot)
    {
        std::uint32_t queued = Slot::QUEUED;
        if (slot.state.compare_exchange_strong(queued, Slot::CLAIMED)) {
            return count_at_turn(slot.input);
        }
        wait_until_done(slot);
        const Counted& counted = slot.counted;
        if (counted.outcome != Counted::Outcome::COUNTED) {
            return count_at_turn(slot.input);
        }
        if (Clock::now() - slot.begun > STILL_FRESH) {
            std::optional<dos::FileInfo> now = dos::file_info(slot.input.name);
            if (!now || !dos::same_content(*now, counted.seen)) {
                return count_at_turn(slot.input);
            }
        }
        return counted;
    }

    // Counts an input at its turn, as the sequential walk would. An open
    // that finds no descriptor while workers hold some stops the workers
    // from opening any more, waits until they have closed theirs and tries
    // again.
    Counted count_at_turn(const Input& input)
    {
        for (;;) {
            Counted counted =
                scan::count_input(needle_, input, main_buffer(), Reading{.threads = threads_});
            if (counted.outcome != Counted::Outcome::FAILED || !counted.no_descriptor ||
                holding_off_) {
                return counted;
            }
            holding_off_ = true;
            for (;;) {
                std::uint32_t seen = done_events_.seen();
                if (open_by_workers_.load() == 0) {
                    break;
                }
                done_events_.wait(seen);
            }
        }
    }

    // A worker: takes the queued inputs in order, each that no one took
    // yet, and counts it ahead, until the run stops. It ends early when it
    // gets no buffer or no descriptor; the main thread does the rest.
    void work(Worker& self)
    {
        // Counted as holding a descriptor since its start (see start); a
        // worker started while the main thread holds off gets no buffer.
        threads::Own<scan::ScanBuffer> buffer =
            holding_off_ ? nullptr : threads::try_make<scan::ScanBuffer>();
        --open_by_workers_;
        done_events_.signal();
        if (!buffer) {
            return;
        }
        for (;;) {
            const std::size_t sequence = next_++;
            for (;;) {
                std::uint32_t seen = queued_events_.seen();
                if (stopping_ || sequence < queued_.load()) {
                    break;
                }
                queued_events_.wait(seen);
            }
            if (stopping_) {
                return;
            }
            // Counted as holding a descriptor before looking whether the
            // main thread needs them, so that it either sees this worker
            // or this worker sees it.
            self.busy = true;
            ++open_by_workers_;
            Slot& slot = slot_at(sequence);
            std::uint32_t queued = Slot::QUEUED;
            const bool go_on = !stopping_ && !holding_off_;
            if (!go_on || !slot.state.compare_exchange_strong(queued, Slot::CLAIMED)) {
                // Stopped, or the main thread took the input, or dropped it.
                release_descriptor(self);
                if (!go_on) {
                    return;
                }
                continue;
            }
            // A listing made just now stands in for the look by name.
            slot.begun = Clock::now();
            const bool listed_ordinary =
                slot.listed_ordinary && slot.begun - slot.listed <= STILL_FRESH;
            slot.counted =
                scan::count_input(needle_, slot.input, *buffer,
                                  Reading{.ahead = true, .listed_ordinary = listed_ordinary});
            const bool no_descriptor = slot.counted.no_descriptor;
            slot.state = Slot::DONE;
            release_descriptor(self);
            if (no_descriptor) {
                return;
            }
        }
    }

    void release_descriptor(Worker& self)
    {
        --open_by_workers_;
        self.busy = false;
        done_events_.signal();
    }

    const PreparedString needle_;
    const FileNameList& arguments_;
    const std::size_t threads_;

    std::array<Worker, MAX_THREADS - 1> workers_;
    std::size_t started_ = 0;  // workers_[0, started_) run and are not joined
    std::array<Slot, AHEAD> slots_;

    // The main thread's own: what is expanded and how far it is queued and
    // printed. The slots of the inputs [printed_, queued_) are in use.
    std::deque<Expansion> expansions_;  // from the argument being printed on
    std::size_t next_argument_ = 0;     // the next argument to expand
    std::size_t next_index_ = 0;        // the next input of the last expansion to queue
    bool pending_no_match_ = false;     // the last expansion matched nothing
    std::size_t printed_ = 0;

    std::atomic<std::size_t> queued_{0};  // inputs queued so far
    std::atomic<std::size_t> next_{0};    // the next input a worker looks at
    std::atomic<bool> stopping_{false};
    std::atomic<bool> holding_off_{false};  // the main thread needs the descriptors
    std::atomic<std::size_t> open_by_workers_{0};
    Events queued_events_;  // inputs queued, or the run stops
    Events done_events_;    // a worker finished an input
};

// While the walk prints, memory the main thread cannot get is first taken
// back from the workers, which then stop; only when there are none left
// does the run end as it would on one processor. Workers never allocate
// through new, so the handler runs in the main thread. The C++ runtime
// calls a new-handler without an argument, so the walk it stops is kept
// here, for as long as this guard lives: the one such record of the run.
class MemoryFromWorkers {
public:
    explicit MemoryFromWorkers(Walk& walk)
    {
        walk_ = &walk;
        before_ = std::set_new_handler(out_of_memory);
    }
    ~MemoryFromWorkers()
    {
        std::set_new_handler(before_);
        walk_ = nullptr;
    }
    MemoryFromWorkers(const MemoryFromWorkers&) = delete;
    MemoryFromWorkers& operator=(const MemoryFromWorkers&) = delete;

private:
    static void out_of_memory()
    {
        if (walk_->stop_workers()) {
            return;  // the allocation is tried again
        }
        if (before_ != nullptr) {
            before_();
        }
    }

    static inline Walk* walk_ = nullptr;
    static inline std::new_handler before_ = nullptr;
};

}  // namespace

std::optional<Failure> scan_file_arguments(const PreparedString& needle,
                                           const FileNameList& arguments, RunOutcome& outcome)
{
    const std::size_t threads = std::min(dos::processor_count(), MAX_THREADS);
    if (threads < PARALLEL_FROM) {
        return scan_arguments_in_turn(needle, arguments, outcome, threads);
    }
    const auto walk = std::make_shared<Walk>(needle, arguments, threads);
    if (!walk->start(walk)) {
        return scan_arguments_in_turn(needle, arguments, outcome, threads);
    }
    std::optional<Failure> failure;
    {
        const MemoryFromWorkers guard(*walk);
        failure = walk->print_in_turn(outcome);
    }
    // A worker still inside a read keeps its share of the walk, and frees
    // it when it ends.
    walk->finish();
    return failure;
}

}  // namespace duoscan::walk
