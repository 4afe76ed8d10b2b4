// The program and its streams on Windows. Windows hands the program its raw
// command line, so the command-line reader gets the tail exactly as it was
// typed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "dos/linux_and_windows.h"
#include "dos/output.h"
#include "dos/windows/utf16.h"

namespace duoscan::dos {

using on_windows::narrow;

std::string_view build_tag() { return "-win32"; }

std::string_view usage_screen_end() { return {}; }

void write_name(std::string_view name) { write_output(name); }

std::string name_as_written(std::string_view name) { return std::string{name}; }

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

// One standard stream, written as text: the handle, whether it is a
// console, and the first bytes of a character that the last write cut
// short (the blocks of output end wherever they are full).
struct TextStream {
    DWORD which;
    int console = -1;  // -1 until asked
    char carried[4] = {};
    std::size_t carried_size = 0;
};

TextStream standard_output{STD_OUTPUT_HANDLE};
TextStream standard_error{STD_ERROR_HANDLE};

// Bytes of text written at once, with their line feeds as CR LF: a block
// of output, though every byte of it were a line feed, and a character
// carried from the block before. A block so leaves in one write, which
// ends at a line end as the block does: a run ended by Ctrl-C leaves whole
// lines. The buffers are the main thread's, the one that writes.
constexpr std::size_t PIECE = 2 * OUTPUT_BLOCK + 8;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes of the UTF-8 character that `lead` begins.
std::size_t sequence_length(char lead)
{
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// Writes whole characters of UTF-8 text. Text in ASCII goes out as it is.
// Other text goes to a console as UTF-16, through the wide console call,
// and to a file or a pipe in the console's code page, which the commands
// that read one (find, for /f, more) expect, as the command interpreter
// writes it (without a console, code page 0: the system's); a character
// the code page cannot hold becomes its default character, "?".
bool write_characters(TextStream& stream, HANDLE handle, const char* bytes, std::size_t size)
{
    if (std::all_of(bytes, bytes + size,
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return write_all(handle, bytes, size);
    }
    static wchar_t wide[PIECE];
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), wide,
                                            static_cast<int>(std::size(wide)));
    if (stream.console < 0) {
        DWORD mode = 0;
        stream.console = ::GetConsoleMode(handle, &mode) ? 1 : 0;
    }
    if (stream.console == 1) {
        for (int done = 0; done < units;) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, wide + done, static_cast<DWORD>(units - done), &written,
                                 nullptr)) {
                return false;
            }
            done += static_cast<int>(written);
        }
        return true;
    }
    static char coded[PIECE * 3];  // a UTF-16 unit takes at most 3 bytes in any code page
    const int length = ::WideCharToMultiByte(::GetConsoleOutputCP(), 0, wide, units, coded,
                                             static_cast<int>(sizeof coded), nullptr, nullptr);
    return write_all(handle, coded, static_cast<std::size_t>(std::max(length, 0)));
}

// Writes the text to a standard handle with each line feed as CR LF, done
// here rather than by the runtime's text mode, whose count of what a short
// write took is not the caller's. False, with the system's error left,
// when a write failed or there is no such handle.
bool write_lines(TextStream& stream, const char* bytes, std::size_t size)
{
    const HANDLE handle = ::GetStdHandle(stream.which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The lines go out in pieces that end where a character begins; room
    // is left behind the mark for the rest of the character before it.
    static char lines[PIECE];
    std::size_t used = 0;
    auto add = [&](char c) {
        // (Text that is not UTF-8, a run of continuation bytes, is cut
        // where the room ends.)
        if ((used + 2 > sizeof lines - 4 && !is_continuation(c)) || used + 2 > sizeof lines) {
            if (!write_characters(stream, handle, lines, used)) {
                return false;
            }
            used = 0;
        }
        if (c == '\n') {
            lines[used++] = '\r';
        }
        lines[used++] = c;
        return true;
    };
    const std::size_t carried = std::exchange(stream.carried_size, 0);
    for (std::size_t k = 0; k < carried; ++k) {
        if (!add(stream.carried[k])) {
            return false;
        }
    }
    for (std::size_t at = 0; at < size; ++at) {
        if (!add(bytes[at])) {
            return false;
        }
    }
    // A character cut short at the end waits for the rest of it.
    for (std::size_t back = 1; back <= 3 && back <= used; ++back) {
        const char c = lines[used - back];
        if (!is_continuation(c)) {
            if (sequence_length(c) > back) {
                std::memcpy(stream.carried, lines + used - back, back);
                stream.carried_size = back;
                used -= back;
            }
            break;
        }
    }
    return write_characters(stream, handle, lines, used);
}

}  // namespace

// Windows ends a program at Ctrl-C, Ctrl-Break or the close of its console
// from a thread of its own, while the main thread may be writing: the
// lines still buffered are lost, and those written are whole.
void end_if_signalled() {}

OutputWritten write_standard_output(const char* bytes, std::size_t size)
{
    if (write_lines(standard_output, bytes, size)) {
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
    // In UTF-8, as every text the program writes, from the system's UTF-16.
    static char text[768];
    wchar_t wide[256];
    DWORD units = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, wide,
                                   static_cast<DWORD>(std::size(wide)), nullptr);
    // The system's texts end with a full stop and a line end; the line has
    // its own end.
    while (units > 0 && (wide[units - 1] == L'\r' || wide[units - 1] == L'\n' ||
                         wide[units - 1] == L' ' || wide[units - 1] == L'.')) {
        --units;
    }
    const int length = units == 0
                           ? 0
                           : ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), text,
                                                   static_cast<int>(sizeof text), nullptr, nullptr);
    if (length <= 0) {
        return "unknown error";
    }
    return {text, static_cast<std::size_t>(length)};
}

void write_standard_error(const char* bytes, std::size_t size)
{
    write_lines(standard_error, bytes, size);
}

bool standard_output_is_terminal() { return ::_isatty(_fileno(stdout)) != 0; }

}  // namespace duoscan::dos
