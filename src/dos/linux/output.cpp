// The program and its streams on Linux, the POSIX system this layer is
// built for. There is no raw command tail here: the shell has split the
// words already, and the run driver takes them from argv.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "dos/linux/on_linux.h"
#include "dos/linux_and_windows.h"
#include "dos/output.h"

namespace duoscan::dos {

std::string_view build_tag() { return "-posix"; }

std::string_view usage_screen_end() { return "\n"; }

namespace {

// Hands `write` the name in pieces, with each control byte as \xHH and a
// backslash as \\ (output.h says why).
template <class Write>
void escape_name(std::string_view name, Write write)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t plain = 0;  // the start of the bytes not written yet
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte >= 32 && byte != 127 && byte != '\\') {
            continue;
        }
        write(name.substr(plain, at - plain));
        const char escaped[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
        write(byte == '\\' ? std::string_view{"\\\\"} : std::string_view{escaped, 4});
        plain = at + 1;
    }
    write(name.substr(plain));
}

}  // namespace

void write_name(std::string_view name) { escape_name(name, write_output); }

std::string name_as_written(std::string_view name)
{
    std::string written;
    escape_name(name, [&](std::string_view piece) { written.append(piece); });
    return written;
}

std::string_view program_path(int argc, char** argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        return {};
    }
    return argv[0];
}

std::optional<std::string> command_tail() { return std::nullopt; }

namespace {

// What standard output was at the start. A write to a file is never left
// waiting for long, nor cut short by a signal that has a handler; a pipe
// takes a write of at most PIPE_BUF bytes whole or not at all; anything
// else (a terminal, a socket) may wait without end and take part of a
// write.
enum class OutputKind { FILE, PIPE, OTHER };
OutputKind output_kind = OutputKind::OTHER;

// The signal to end the run by once the write to a file under way is over;
// 0 while none came.
volatile std::sig_atomic_t signal_after_write = 0;

// The signals that end a run after it wrote out its whole lines. SIGQUIT is
// not among them: it asks for a core of the process as it is.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// The length of the first piece of `size` bytes that a pipe gets: whole
// lines of at most PIPE_BUF bytes, or PIPE_BUF bytes of a longer line.
// Safe in a signal handler.
std::size_t piece_length(const char* bytes, std::size_t size)
{
    if (size <= PIPE_BUF) {
        return size;
    }
    for (std::size_t end = PIPE_BUF; end > 0; --end) {
        if (bytes[end - 1] == '\n') {
            return end;
        }
    }
    return PIPE_BUF;
}

// Ends the process by the signal's default action, so that the parent sees
// it die by that signal. Safe in a signal handler.
[[noreturn]] void end_by(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

// Writes out the whole lines not yet written, as far as the output takes
// them without waiting: a file all of them, a pipe or anything else as
// many pieces as it has room for now. Then the process ends by the signal.
// During a write of the buffer, what that write took is not known: a file
// finishes it and ends the run after it (end_if_signalled); anything
// else, which may wait for its reader without end, ends the run at once:
// a pipe took whole pieces, which are whole lines; a terminal or a socket
// may have taken part of the write, and its reader a part of a line.
void on_ending_signal(int signal_number)
{
    const std::optional<std::string_view> lines = lines_at_signal();
    if (!lines) {
        if (output_kind == OutputKind::FILE) {
            signal_after_write = signal_number;
            return;
        }
        end_by(signal_number);
    }
    const char* bytes = lines->data();
    std::size_t size = lines->size();
    while (size > 0) {
        std::size_t piece = size;
        if (output_kind != OutputKind::FILE) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
                break;
            }
            piece = piece_length(bytes, size);
        }
        const ssize_t written = ::write(STDOUT_FILENO, bytes, piece);
        if (written <= 0) {
            break;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    end_by(signal_number);
}

// Handles the ending signals, but those the parent set to be ignored (as
// nohup does SIGHUP), which stay so. The handler runs with all three
// blocked, and does not restart the call it interrupted: a write that
// waits for a pipe's reader must not wait on. `output` is what standard
// output is, where the system said.
void catch_ending_signals(const struct stat* output)
{
    if (output != nullptr) {
        output_kind = S_ISREG(output->st_mode)    ? OutputKind::FILE
                      : S_ISFIFO(output->st_mode) ? OutputKind::PIPE
                                                  : OutputKind::OTHER;
    }
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = on_linux::ending_signals();
    for (int signal_number : ENDING_SIGNALS) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
}

}  // namespace

sigset_t on_linux::ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ENDING_SIGNALS) {
        sigaddset(&set, signal_number);
    }
    return set;
}

void end_if_signalled()
{
    if (signal_after_write != 0) {
        end_by(signal_after_write);
    }
}

void prepare_streams()
{
    // A write to a pipe whose reader has gone then fails with EPIPE, and a
    // write past the file-size limit with EFBIG, instead of either killing
    // the process before its status.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // One look at standard output tells how a signal's handler writes to
    // it and which input is its file.
    struct stat status {};
    const bool looked = ::fstat(STDOUT_FILENO, &status) == 0;
    catch_ending_signals(looked ? &status : nullptr);
    if (looked) {
        on_linux::note_standard_output(status);
    }
}

namespace {

// Writes all `size` bytes to the descriptor: 0, or the error that stopped it.
int write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (on_linux::try_again(fd, POLLOUT)) {
                continue;
            }
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace

OutputWritten write_standard_output(const char* bytes, std::size_t size)
{
    // A pipe gets whole lines in pieces that it takes whole: a signal that
    // ends the run while the pipe is full leaves no line cut, nor do two
    // runs that write to one pipe break each other's lines.
    int error = 0;
    while (size > 0 && error == 0) {
        const std::size_t piece =
            output_kind == OutputKind::PIPE ? piece_length(bytes, size) : size;
        error = write_all(STDOUT_FILENO, bytes, piece);
        bytes += piece;
        size -= piece;
    }
    if (error == 0) {
        return {};
    }
    if (error == EPIPE) {
        return {.outcome = OutputWritten::Outcome::READER_GONE};
    }
    return {.outcome = OutputWritten::Outcome::FAILED, .error = error};
}

std::string_view system_reason(int error) { return std::strerror(error); }

void write_standard_error(const char* bytes, std::size_t size)
{
    write_all(STDERR_FILENO, bytes, size);
}

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace duoscan::dos
