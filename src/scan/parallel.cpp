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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dos/hosted.h"
#include "scan/input.h"
#include "scan/parallel.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

namespace {

// Measured on 15 cores (bench/RESULTS.md): reading and counting stop
// getting faster past 8 threads; a file of 8 MiB or more gains from being
// read in parts; parts of 2 MiB keep every thread busy to the end.
constexpr std::size_t MAX_THREADS = 8;
constexpr std::uint64_t PARTS_FROM_SIZE = 8u << 20;
constexpr std::uint64_t PART_SIZE = 2u << 20;
// How far the workers may read ahead of the verdict being printed.
constexpr std::size_t AHEAD = 256;

std::unique_ptr<ScanBuffer> new_buffer() { return std::make_unique_for_overwrite<ScanBuffer>(); }

// The main thread's buffer, for the inputs it scans itself.
ScanBuffer main_buffer;

bool can_overlap(const Needle& needle) { return needle.length >= 2 && !needle.borderless; }

// One input of the list, and what became of it.
struct Job {
    enum class State { WAITING, COUNTED, FAILED, AT_TURN };
    std::string name;
    State state = State::WAITING;
    std::uint64_t count = 0;
    std::optional<Failure> failure;  // FAILED: the line that ends the run here
};

class Walk {
public:
    Walk(const Needle& needle, std::size_t threads) : needle_(needle), threads_(threads) {}

    std::optional<Failure> run(const FileNameList& arguments, RunOutcome& outcome)
    {
        expand(arguments);
        std::vector<std::jthread> workers;
        for (std::size_t k = 0; k < threads_; ++k) {
            workers.emplace_back([this] { work(); });
        }
        std::optional<Failure> failure = print_in_turn(outcome);
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        return failure;  // the workers are joined as they go
    }

private:
    // Every input of every argument in order; an argument that matches
    // nothing ends the list with its failure, as it ends the sequential run.
    void expand(const FileNameList& arguments)
    {
        for (const std::string& argument : arguments) {
            dos::FileSearch files;
            std::optional<std::string> found = dos::find_first(argument, files);
            if (!found) {
                Job job;
                job.state = Job::State::FAILED;
                job.failure = no_file_matching(argument);
                jobs_.push_back(std::move(job));
                return;
            }
            const std::string_view prefix =
                std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
            for (; found; found = dos::find_next(files)) {
                Job job;
                job.name = std::string{prefix} + *found;
                jobs_.push_back(std::move(job));
            }
        }
    }

    std::optional<Failure> print_in_turn(RunOutcome& outcome)
    {
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            Job& job = jobs_[i];
            {
                std::unique_lock lock(mutex_);
                result_ready_.wait(lock, [&] { return job.state != Job::State::WAITING; });
            }
            if (job.state == Job::State::AT_TURN) {
                job.failure = count_at_turn(job.name, job.count);
                job.state = job.failure ? Job::State::FAILED : Job::State::COUNTED;
            }
            if (job.state == Job::State::FAILED) {
                return job.failure;
            }
            print_verdict(job.name, job.count, outcome);
            {
                std::lock_guard lock(mutex_);
                printed_ = i + 1;
            }
            work_ready_.notify_all();
        }
        return std::nullopt;
    }

    // A worker: takes the next input in order, within AHEAD of the one
    // being printed, until the list is done or the run stops.
    void work()
    {
        std::unique_ptr<ScanBuffer> buffer;
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] {
                    return stopping_ || next_ >= jobs_.size() || next_ < printed_ + AHEAD;
                });
                if (stopping_ || next_ >= jobs_.size()) {
                    return;
                }
                i = next_++;
            }
            Job& job = jobs_[i];
            if (job.state != Job::State::WAITING) {
                continue;  // the failure of an argument: the main thread prints it
            }
            if (!buffer) {
                buffer = new_buffer();
            }
            Job done;
            done.state = count_ahead(job.name, *buffer, done.count, done.failure);
            {
                std::lock_guard lock(mutex_);
                job.count = done.count;
                job.failure = std::move(done.failure);
                job.state = done.state;
            }
            result_ready_.notify_one();
        }
    }

    // Counts a small ordinary file ahead of its turn; anything else is left
    // to the main thread.
    Job::State count_ahead(const std::string& name, ScanBuffer& buffer, std::uint64_t& count,
                           std::optional<Failure>& failure)
    {
        std::optional<dos::FileInfo> info = dos::file_info(name);
        if (!info || !info->regular || info->size >= PARTS_FROM_SIZE) {
            return Job::State::AT_TURN;
        }
        std::optional<dos::Handle> handle = dos::open_without_waiting(name);
        if (!handle) {
            return Job::State::AT_TURN;  // opened and reported at its turn
        }
        // What was looked at may have been replaced since.
        info = dos::file_info(*handle);
        if (!info || !info->regular || info->size >= PARTS_FROM_SIZE) {
            dos::close(*handle);
            return Job::State::AT_TURN;
        }
        InputSource source{*handle};
        const Input input{Input::Kind::NAMED_FILE, name};
        failure = finish_input(input, *handle, count_occurrences(needle_, buffer, source), count);
        return failure ? Job::State::FAILED : Job::State::COUNTED;
    }

    // The main thread's own scan of an input at its turn: in parts when it
    // is a large ordinary file, from start to end otherwise.
    std::optional<Failure> count_at_turn(const std::string& name, std::uint64_t& count)
    {
        const Input input{Input::Kind::NAMED_FILE, name};
        std::optional<dos::Handle> handle = dos::open_read_only(name);
        if (!handle) {
            return Failure{Message::CANNOT_OPEN, name};
        }
        std::optional<dos::FileInfo> info = dos::file_info(*handle);
        std::optional<std::uint64_t> counted;
        if (info && info->regular && info->size >= PARTS_FROM_SIZE && !can_overlap(needle_)) {
            counted = count_in_parts(needle_, *handle, info->size, threads_, PART_SIZE);
        } else {
            InputSource source{*handle};
            counted = count_occurrences(needle_, main_buffer, source);
        }
        return finish_input(input, *handle, counted, count);
    }

    const Needle& needle_;
    const std::size_t threads_;
    std::vector<Job> jobs_;  // fixed before the workers start
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable result_ready_;
    std::size_t next_ = 0;     // the next job a worker takes
    std::size_t printed_ = 0;  // jobs printed so far
    bool stopping_ = false;
};

}  // namespace

std::size_t thread_count() { return std::min(dos::processor_count(), MAX_THREADS); }

std::optional<std::uint64_t> count_in_parts(const Needle& needle, dos::Handle handle,
                                            std::uint64_t size, std::size_t threads,
                                            std::uint64_t part_size)
{
    const std::uint64_t parts = std::max<std::uint64_t>(1, (size + part_size - 1) / part_size);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> failed{false};
    auto count_parts = [&](ScanBuffer& buffer) {
        for (std::uint64_t part = next++; part < parts && !failed; part = next++) {
            InputSource source{handle};
            source.positional = true;
            source.offset = part * part_size;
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
    if (threads <= 1) {
        return scan_arguments_in_turn(needle, arguments, outcome);
    }
    return Walk(needle, threads).run(arguments, outcome);
}

}  // namespace duoscan::scan
