// The file arguments on several processors, with exactly the output of the
// sequential walk (scan/sequential.cpp): the same lines, the same status,
// and on a failure the same last line, after which nothing is printed.
//
// Many files: the arguments are expanded first, in order, into one list of
// inputs. Workers take the inputs in that order, open each ordinary file and
// count it, at most AHEAD inputs past the one being printed; the main thread
// prints each verdict at its turn, and stops at the first failure (later
// files may have been read, never printed). A name that does not lead to an
// ordinary file, a FIFO, a device or a socket, is not even opened ahead: the
// main thread scans it at its turn, as the sequential walk does. So does a
// large file, in parts:
//
// One large file: split into parts that threads read at their offsets into
// buffers of their own and count. A part is read with the string's length
// - 1 bytes of the next, so that it counts exactly the occurrences that
// start in it. That sum is the leftmost, non-overlapping count only when no
// two occurrences can overlap (the string has no border); a string that can
// overlap itself (such as "aa" or "abab") makes a part's count depend on
// where the last occurrence of the part before ended, and such a file is
// counted from its start to its end, as everywhere else.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "dos/hosted.h"
#include "scan/input.h"
#include "scan/parallel.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

namespace {

// Measured on 15 cores (bench/RESULTS.md): many small files get slower past
// 8 threads, and a large file gains little more. The size from which a file
// is read in parts, and the size of a part, are chosen, not tuned: a part
// is 16 reads, and a file in parts has at least four of them.
constexpr std::size_t MAX_THREADS = 8;
constexpr std::uint64_t PARTS_FROM_SIZE = 8u << 20;
constexpr std::uint64_t PART_SIZE = 2u << 20;
// How far the workers may read ahead of the verdict being printed.
constexpr std::size_t AHEAD = 256;
// The fewest threads with which the parallel walk pays. With two (which may
// be two halves of one core), one worker and the main thread made 5,000
// small files 1.5 to 2 times slower than one thread, and a frequent word in
// a large file 1.2 times slower in two parts at once.
constexpr std::size_t PARALLEL_FROM = 3;

std::unique_ptr<ScanBuffer> new_buffer() { return std::make_unique_for_overwrite<ScanBuffer>(); }

// The main thread's buffer, for the inputs it scans itself.
ScanBuffer main_buffer;

bool can_overlap(const Needle& needle) { return needle.length >= 2 && !needle.borderless; }

// Waits until the value is no longer `old`: first spinning, as the wait is
// usually short, then giving the processor away, then sleeping in short
// steps. Not std::atomic::wait: mingw-w64's library emulates it, and under
// wine a run now and then never woke up.
template <class T>
void wait_while(const std::atomic<T>& value, T old)
{
    for (int spins = 0; value.load() == old; ++spins) {
        if (spins < 1000) {
            continue;
        }
        if (spins < 2000) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

// What became of one input of the list. A worker fills it in and then
// sets the state, which the main thread waits on.
struct Result {
    enum class State { WAITING, COUNTED, FAILED, AT_TURN };
    std::atomic<State> state{State::WAITING};
    std::uint64_t count = 0;
    std::optional<Failure> failure;  // FAILED: the line that ends the run here
};

class Walk {
public:
    Walk(const Needle& needle, std::size_t threads) : needle_(needle), threads_(threads) {}

    std::optional<Failure> run(const FileNameList& arguments, RunOutcome& outcome)
    {
        std::optional<Failure> no_match = expand(arguments);
        results_ = std::make_unique<Result[]>(names_.size());
        std::optional<Failure> failure;
        {
            // The main thread prints and scans what is left to it; the
            // others read ahead.
            std::vector<std::jthread> workers;
            for (std::size_t k = 1; k < threads_; ++k) {
                workers.emplace_back([this] { work(); });
            }
            failure = print_in_turn(outcome);
            stop();
        }  // the workers are joined here
        return failure ? failure : no_match;
    }

private:
    // Every input of every argument in order, up to an argument that
    // matches nothing: that ends the run after the inputs before it, as it
    // ends the sequential run.
    std::optional<Failure> expand(const FileNameList& arguments)
    {
        for (const std::string& argument : arguments) {
            dos::FileSearch files;
            std::optional<std::string> found = dos::find_first(argument, files);
            if (!found) {
                return no_file_matching(argument);
            }
            const std::string_view prefix =
                std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
            for (; found; found = dos::find_next(files)) {
                names_.push_back(std::string{prefix} + *found);
            }
        }
        return std::nullopt;
    }

    std::optional<Failure> print_in_turn(RunOutcome& outcome)
    {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            Result& result = results_[i];
            wait_while(result.state, Result::State::WAITING);
            Result::State state = result.state.load();
            if (state == Result::State::AT_TURN) {
                result.failure = count_at_turn(names_[i], result.count);
                state = result.failure ? Result::State::FAILED : Result::State::COUNTED;
            }
            if (state == Result::State::FAILED) {
                return result.failure;
            }
            print_verdict(names_[i], result.count, outcome);
            printed_ = i + 1;
        }
        return std::nullopt;
    }

    void stop()
    {
        stopping_ = true;
        printed_ = names_.size();  // ends the wait of every worker that waits for room
    }

    // A worker: takes the next input in order, at most AHEAD past the one
    // being printed, until the list is done or the run stops. A worker that
    // has run ahead far enough waits for the main thread to catch up.
    void work()
    {
        std::unique_ptr<ScanBuffer> buffer;
        for (std::size_t i = next_++; i < names_.size() && !stopping_; i = next_++) {
            for (std::size_t seen = printed_; i >= seen + AHEAD; seen = printed_) {
                wait_while(printed_, seen);
            }
            if (stopping_) {
                return;
            }
            if (!buffer) {
                buffer = new_buffer();
            }
            Result& result = results_[i];
            Result::State state = count_ahead(names_[i], *buffer, result.count, result.failure);
            result.state = state;
        }
    }

    // Counts a small ordinary file ahead of its turn; anything else is left
    // to the main thread.
    Result::State count_ahead(const std::string& name, ScanBuffer& buffer, std::uint64_t& count,
                              std::optional<Failure>& failure)
    {
        std::optional<dos::FileInfo> info = dos::file_info(name);
        if (!info || !info->regular || info->size >= PARTS_FROM_SIZE) {
            return Result::State::AT_TURN;
        }
        std::optional<dos::Handle> handle = dos::open_without_waiting(name);
        if (!handle) {
            return Result::State::AT_TURN;  // opened and reported at its turn
        }
        // What was looked at may have been replaced since.
        info = dos::file_info(*handle);
        if (!info || !info->regular || info->size >= PARTS_FROM_SIZE) {
            dos::close(*handle);
            return Result::State::AT_TURN;
        }
        // A read that reaches the size ends the data, which saves the read
        // that would say so (a file that grows is read to its size). Files
        // of the system's own, such as those under /proc, say 0 and are
        // read to their end.
        InputSource source{*handle};
        if (info->size > 0) {
            source.limit = info->size;
        }
        const Input input{Input::Kind::NAMED_FILE, name};
        failure = finish_input(input, *handle, count_occurrences(needle_, buffer, source), count);
        return failure ? Result::State::FAILED : Result::State::COUNTED;
    }

    // The main thread's own scan of an input at its turn. Its first read
    // decides: an input that ends within it is done, a longer one is looked
    // at, and the rest of a large ordinary file is counted in parts, from
    // the first start the first read left undecided.
    std::optional<Failure> count_at_turn(const std::string& name, std::uint64_t& count)
    {
        const Input input{Input::Kind::NAMED_FILE, name};
        std::optional<dos::Handle> handle = dos::open_read_only(name);
        if (!handle) {
            return Failure{Message::CANNOT_OPEN, name};
        }
        InputSource source{*handle};
        source.limit = READ_SIZE;
        std::optional<std::uint64_t> counted = count_occurrences(needle_, main_buffer, source);
        if (counted && !source.ended) {
            std::optional<std::uint64_t> rest;
            std::optional<dos::FileInfo> info = dos::file_info(*handle);
            if (info && info->regular && info->size >= PARTS_FROM_SIZE && !can_overlap(needle_)) {
                rest = count_in_parts(needle_, *handle, undecided_from(main_buffer, READ_SIZE),
                                      info->size, threads_, PART_SIZE);
            } else {
                source.limit = std::numeric_limits<std::uint64_t>::max();
                source.resume = true;
                rest = count_occurrences(needle_, main_buffer, source);
            }
            counted = rest ? std::optional{*counted + *rest} : std::nullopt;
        }
        return finish_input(input, *handle, counted, count);
    }

    const Needle& needle_;
    const std::size_t threads_;
    std::vector<std::string> names_;       // fixed before the workers start
    std::unique_ptr<Result[]> results_;    // one for each name
    std::atomic<std::size_t> next_{0};     // the next input a worker takes
    std::atomic<std::size_t> printed_{0};  // inputs printed so far
    std::atomic<bool> stopping_{false};
};

}  // namespace

std::size_t thread_count() { return std::min(dos::processor_count(), MAX_THREADS); }

std::optional<std::uint64_t> count_in_parts(const Needle& needle, dos::Handle handle,
                                            std::uint64_t from, std::uint64_t size,
                                            std::size_t threads, std::uint64_t part_size)
{
    const std::uint64_t length = size > from ? size - from : 0;
    const std::uint64_t parts = std::max<std::uint64_t>(1, (length + part_size - 1) / part_size);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> failed{false};
    auto count_parts = [&](ScanBuffer& buffer) {
        for (std::uint64_t part = next++; part < parts && !failed; part = next++) {
            InputSource source{handle};
            source.positional = true;
            source.offset = from + part * part_size;
            // The last part reads on to the end, wherever the end now is.
            if (part + 1 < parts) {
                source.limit = part_size + needle.length - 1;
            }
            std::optional<std::uint64_t> counted = count_occurrences(needle, buffer, source);
            if (!counted) {
                failed = true;
            } else {
                total += *counted;
            }
        }
    };
    const std::size_t helpers =
        static_cast<std::size_t>(std::min<std::uint64_t>(threads, parts)) - 1;
    {
        std::vector<std::unique_ptr<ScanBuffer>> buffers;
        std::vector<std::jthread> helping;
        for (std::size_t k = 0; k < helpers; ++k) {
            buffers.push_back(new_buffer());
            helping.emplace_back(count_parts, std::ref(*buffers.back()));
        }
        count_parts(main_buffer);
    }
    if (failed) {
        return std::nullopt;
    }
    return total.load();
}

std::optional<Failure> scan_file_arguments(const Needle& needle, const FileNameList& arguments,
                                           RunOutcome& outcome)
{
    const std::size_t threads = thread_count();
    if (threads < PARALLEL_FROM) {
        return scan_arguments_in_turn(needle, arguments, outcome);
    }
    return Walk(needle, threads).run(arguments, outcome);
}

}  // namespace duoscan::scan
