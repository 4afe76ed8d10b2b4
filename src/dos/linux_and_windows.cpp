// Shared by the services of Linux and Windows, which provide them alike:
// standard output gathered into blocks, and searches whose matches were
// all listed at the first call.
#include "dos/linux_and_windows.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dos/files.h"
#include "dos/output.h"

namespace duoscan::dos {

namespace {

// Standard output, gathered into blocks: a terminal gets each message at
// its end, a file or a pipe a block at a time. Only the main thread writes.
// A full block leaves up to its last line end and keeps the line it has
// begun, so that every write holds whole lines: a run that is killed, and
// two runs that append to one file, leave no line broken. Only a line
// longer than the block leaves in pieces.
//
// A terminating signal may interrupt the main thread anywhere (POSIX), and
// its handler writes out the whole lines not written yet (lines_at_signal):
// `whole_` and `writing_` tell it which those are.
class Output {
public:
    void add(std::string_view text)
    {
        while (!text.empty()) {
            if (used_ == sizeof bytes_) {
                const std::size_t whole = whole_.load(std::memory_order_relaxed);
                write_block(whole > 0 ? whole : used_);
            }
            const std::size_t taken = std::min(text.size(), sizeof bytes_ - used_);
            std::memcpy(bytes_ + used_, text.data(), taken);
            const std::size_t line_end = text.substr(0, taken).rfind('\n');
            used_ += taken;
            if (line_end != std::string_view::npos) {
                whole_.store(used_ - taken + line_end + 1, std::memory_order_release);
            }
            text.remove_prefix(taken);
        }
    }

    void end_message()
    {
        if (to_terminal()) {
            flush();
        }
    }

    void flush()
    {
        if (used_ > 0) {
            write_block(used_);
        }
    }

    std::optional<int> failure() const { return failure_; }

    std::optional<std::string_view> lines_at_signal() const
    {
        if (writing_.load()) {
            return std::nullopt;
        }
        return std::string_view{bytes_, whole_.load(std::memory_order_acquire)};
    }

private:
    bool to_terminal()
    {
        if (!terminal_) {
            terminal_ = standard_output_is_terminal();
        }
        return *terminal_;
    }

    // Writes the first `size` bytes and keeps the rest, which holds no line
    // end. A block that cannot be written is dropped, and the next is
    // tried; once the reader has gone, no more is.
    void write_block(std::size_t size)
    {
        writing_.store(true);
        // Nothing below moves above the flag, not even where no write
        // follows (the reader has gone).
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!reader_gone_) {
            const OutputWritten written = write_standard_output(bytes_, size);
            if (written.outcome == OutputWritten::Outcome::READER_GONE) {
                reader_gone_ = true;
            } else if (written.outcome == OutputWritten::Outcome::FAILED && !failure_) {
                failure_ = written.error;
            }
        }
        whole_.store(0, std::memory_order_relaxed);
        std::memmove(bytes_, bytes_ + size, used_ - size);
        used_ -= size;
        writing_.store(false);
        end_if_signalled();
    }

    char bytes_[OUTPUT_BLOCK] = {};
    std::size_t used_ = 0;
    // bytes_[0, whole_) are whole lines, not yet written: whole_ follows
    // the last line end in bytes_[0, used_), or is 0 where there is none.
    std::atomic<std::size_t> whole_ = 0;
    // A write of bytes_ is under way, or the buffer is being moved after
    // one: what it holds is the writer's alone until the flag falls.
    std::atomic<bool> writing_ = false;
    std::optional<bool> terminal_;
    bool reader_gone_ = false;
    std::optional<int> failure_;  // the first write's that failed
};

// Made before anything runs, so that a signal handler can reach it at any
// time without waiting for its construction.
constinit Output the_output;

Output& output() { return the_output; }

}  // namespace

std::optional<std::string_view> lines_at_signal() { return output().lines_at_signal(); }

void write_output(std::string_view text) { output().add(text); }

void end_message() { output().end_message(); }

void flush_output() { output().flush(); }

// Gathers a line in a buffer of its own (nothing is allocated: the run may
// be out of memory), and writes it at its end, or when the buffer is full.
void write_error_stream(std::string_view text)
{
    static char line[512];
    static std::size_t used = 0;
    for (char c : text) {
        line[used++] = c;
        if (c == '\n' || used == sizeof line) {
            write_standard_error(line, used);
            used = 0;
        }
    }
}

std::string_view output_failure()
{
    const std::optional<int> error = output().failure();
    return error ? system_reason(*error) : std::string_view{};
}

void end_run(int status)
{
    flush_output();
    std::_Exit(status);
}

std::optional<Listed> find_first(const std::string& argument, FileSearch& search)
{
    search = {};
    search.end_ = list_files(argument, search.found_);
    return find_next(search);
}

SearchEnd search_end(const FileSearch& search) { return search.end_; }

std::optional<Listed> find_next(FileSearch& search)
{
    if (search.next_ >= search.found_.size()) {
        return std::nullopt;
    }
    return std::move(search.found_[search.next_++]);
}

std::vector<Listed> take_listing(FileSearch& search, Listed current)
{
    // `current` was handed out last: it stands just before where the
    // search is; everything before it is gone.
    const std::size_t at = search.next_;
    std::vector<Listed> taken = std::move(search.found_);
    search.found_ = {};
    search.next_ = 0;
    if (at == 0 || at > taken.size()) {
        return {std::move(current)};
    }
    taken[at - 1] = std::move(current);
    taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(at - 1));
    return taken;
}

}  // namespace duoscan::dos
