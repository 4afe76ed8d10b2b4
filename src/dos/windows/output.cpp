// The program and its streams on Windows. Windows hands the program its raw
// command line, so the command-line reader gets the tail exactly as it was
// typed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "dos/linux_and_windows.h"
#include "dos/windows/utf16.h"

namespace duoscan::dos {

using on_windows::narrow;

std::string_view build_tag() { return "-win32"; }

std::string_view usage_screen_end() { return {}; }

void write_name(std::string_view name) { write_output(name); }

std::string_view program_path(int, char**)
{
    static const std::string path = [] {
        std::wstring module(32768, L'\0');
        DWORD length =
            ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        module.resize(length);
        return narrow(module);
    }();
    return path;
}

std::optional<std::string> command_tail()
{
    // Skip the program name as the C runtime does for argv[0]: up to the
    // first blank outside double quotes, the quotes toggling.
    std::wstring_view line = ::GetCommandLineW();
    std::size_t at = 0;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        wchar_t c = line[at];
        if (c == L'"') {
            quoted = !quoted;
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            break;
        }
    }
    return narrow(line.substr(at));
}

void prepare_streams()
{
    // Raw bytes from standard input: no CR LF made one line end, no end at Ctrl-Z.
    // Standard output is written past the runtime (write_standard_output).
    ::_setmode(_fileno(stdin), _O_BINARY);
}

namespace {

// Writes all `size` bytes to the handle; false, with the system's error
// left, when a write failed. A pipe set not to wait takes nothing while it
// is full, and says so as a write of no bytes: then the write is tried
// again.
bool write_all(HANDLE handle, const char* bytes, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(handle, bytes, piece, &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            ::Sleep(1);
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Writes the text to a standard handle with each line feed as CR LF, done
// here rather than by the runtime's text mode, whose count of what a short
// write took is not the caller's. False, with the system's error left,
// when a write failed or there is no such handle.
bool write_lines(DWORD which, const char* bytes, std::size_t size)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    char lines[4096];
    std::size_t used = 0;
    for (std::size_t at = 0; at < size; ++at) {
        if (used + 2 > sizeof lines) {
            if (!write_all(handle, lines, used)) {
                return false;
            }
            used = 0;
        }
        if (bytes[at] == '\n') {
            lines[used++] = '\r';
        }
        lines[used++] = bytes[at];
    }
    return write_all(handle, lines, used);
}

}  // namespace

OutputWritten write_standard_output(const char* bytes, std::size_t size)
{
    if (write_lines(STD_OUTPUT_HANDLE, bytes, size)) {
        return {};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) {
        return {.outcome = OutputWritten::Outcome::READER_GONE};
    }
    return {.outcome = OutputWritten::Outcome::FAILED, .error = static_cast<int>(error)};
}

std::string_view system_reason(int error)
{
    static char text[256];
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // The system's texts end with a full stop and a line end; the line has
    // its own end.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    if (length == 0) {
        return "unknown error";
    }
    return {text, length};
}

void write_standard_error(const char* bytes, std::size_t size)
{
    write_lines(STD_ERROR_HANDLE, bytes, size);
}

bool standard_output_is_terminal() { return ::_isatty(_fileno(stdout)) != 0; }

}  // namespace duoscan::dos
