// Shared by the services of Linux and Windows, which provide them alike:
// standard output gathered into blocks, and searches whose matches were
// all listed at the first call.
#include "dos/linux_and_windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"

namespace duoscan::dos {

namespace {

// Standard output, gathered into blocks: a terminal gets each message at
// its end, a file or a pipe a block at a time. Only the main thread writes.
class Output {
public:
    void add(std::string_view text)
    {
        while (!text.empty()) {
            if (used_ == sizeof bytes_) {
                flush();
            }
            const std::size_t taken = std::min(text.size(), sizeof bytes_ - used_);
            std::memcpy(bytes_ + used_, text.data(), taken);
            used_ += taken;
            text.remove_prefix(taken);
        }
    }

    void end_message()
    {
        if (to_terminal()) {
            flush();
        }
    }

    // A block that cannot be written is dropped, and the next is tried;
    // once the reader has gone, no more is.
    void flush()
    {
        if (used_ > 0 && !reader_gone_) {
            const OutputWritten written = write_standard_output(bytes_, used_);
            if (written.outcome == OutputWritten::Outcome::READER_GONE) {
                reader_gone_ = true;
            } else if (written.outcome == OutputWritten::Outcome::FAILED && !failure_) {
                failure_ = written.error;
            }
        }
        used_ = 0;
    }

    std::optional<int> failure() const { return failure_; }

private:
    bool to_terminal()
    {
        if (!terminal_) {
            terminal_ = standard_output_is_terminal();
        }
        return *terminal_;
    }

    char bytes_[32u << 10];
    std::size_t used_ = 0;
    std::optional<bool> terminal_;
    bool reader_gone_ = false;
    std::optional<int> failure_;  // the first write's that failed
};

Output& output()
{
    static Output the_output;
    return the_output;
}

}  // namespace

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
