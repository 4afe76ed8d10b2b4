// The program and its streams on Linux, the POSIX system this layer is
// built for. There is no raw command tail here: the shell has split the
// words already, and the run driver takes them from argv.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "dos/dos.h"
#include "dos/linux/on_linux.h"
#include "dos/linux_and_windows.h"

namespace duoscan::dos {

std::string_view build_tag() { return "-posix"; }

std::string_view usage_screen_end() { return "\n"; }

void write_name(std::string_view name)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t plain = 0;  // the start of the bytes not written yet
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte >= 32 && byte != 127 && byte != '\\') {
            continue;
        }
        write_output(name.substr(plain, at - plain));
        const char escaped[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
        write_output(byte == '\\' ? std::string_view{"\\\\"} : std::string_view{escaped, 4});
        plain = at + 1;
    }
    write_output(name.substr(plain));
}

std::string_view program_path(int argc, char** argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        return {};
    }
    return argv[0];
}

std::optional<std::string> command_tail() { return std::nullopt; }

void prepare_streams()
{
    // A write to a pipe whose reader has gone then fails with EPIPE, and a
    // write past the file-size limit with EFBIG, instead of either killing
    // the process before its status.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    on_linux::note_standard_output();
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
    const int error = write_all(STDOUT_FILENO, bytes, size);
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
