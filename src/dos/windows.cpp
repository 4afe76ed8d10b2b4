// The services on Windows. Windows hands the program its raw command line,
// so the command-line reader gets the tail exactly as it was typed; names
// cross the boundary as UTF-8 and become UTF-16 for the system.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/hosted.h"
#include "dos/wildcard.h"

namespace duoscan::dos {

namespace {

std::wstring widen(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

std::string narrow(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

// A name in UTF-16 in a buffer of the caller's, for the services that must
// not allocate; false when it does not fit.
using WideName = std::array<wchar_t, 1024>;
bool widen_into(std::string_view text, WideName& wide)
{
    int size = text.empty()
                   ? 0
                   : ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           wide.data(), static_cast<int>(wide.size()) - 1);
    if (size <= 0 && !text.empty()) {
        return false;
    }
    wide[static_cast<std::size_t>(size)] = L'\0';
    return true;
}

}  // namespace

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
    // Raw bytes from standard input: no CR LF joining, no end at Ctrl-Z.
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

std::optional<Handle> open_read_only(const std::string& name)
{
    int fd = ::_wopen(widen(name).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        int got = ::_read(handle, to + done, static_cast<unsigned>(size - done));
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// ReadFile at an offset given with the call, which several threads may do
// on one handle at once (a seek followed by a read could not).
std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!::ReadFile(file, to + done, wanted, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Windows reads ahead of a file read in order by itself.
void will_read_in_order(Handle) {}

bool close(Handle handle) { return ::_close(handle) == 0; }

std::size_t directory_prefix_length(std::string_view argument)
{
    return drive_prefix_length(argument);
}

std::vector<Listed> list_files(const std::string& argument)
{
    std::vector<Listed> found;
    WIN32_FIND_DATAW entry;
    HANDLE listing = ::FindFirstFileW(widen(argument).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        return found;
    }
    // Ordinary files only: read-only and archived ones match, hidden and
    // system files and directories never do.
    const DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        if ((entry.dwFileAttributes & excluded) == 0) {
            std::string name = narrow(entry.cFileName);
            lower_case(name);
            // No FIFO or device is ever listed in a folder.
            found.push_back({std::move(name), true});
        }
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return found;
}

std::size_t processor_count()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    std::size_t count = 0;
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count > 1 ? count : 1;
}

namespace {

// As on POSIX: far below the default, so that limits leave room for threads.
constexpr unsigned THREAD_STACK_SIZE = 256u << 10;

unsigned __stdcall run_thread(void* task)
{
    static_cast<ThreadTask*>(task)->run();
    return 0;
}

// One lock and one condition for every word that is waited on: waits are
// rare and short, and both are in every Windows since Vista and in wine.
SRWLOCK wait_lock = SRWLOCK_INIT;
CONDITION_VARIABLE wait_condition = CONDITION_VARIABLE_INIT;

std::uint64_t ticks(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<Thread> start_thread(ThreadTask& task)
{
    std::uintptr_t thread = ::_beginthreadex(nullptr, THREAD_STACK_SIZE, run_thread, &task,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        return std::nullopt;
    }
    return thread;
}

void join_thread(Thread thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
}

void detach_thread(Thread thread) { ::CloseHandle(reinterpret_cast<HANDLE>(thread)); }

Byte* try_allocate(std::size_t size, std::size_t alignment)
{
    return static_cast<Byte*>(::_aligned_malloc(size, alignment));
}

void release(Byte* memory) { ::_aligned_free(memory); }

void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    ::AcquireSRWLockExclusive(&wait_lock);
    if (word.load() == seen) {
        ::SleepConditionVariableSRW(&wait_condition, &wait_lock, INFINITE, 0);
    }
    ::ReleaseSRWLockExclusive(&wait_lock);
}

void wake_waiters(std::atomic<std::uint32_t>&)
{
    // Taking the lock orders the change before any waiter's look at it.
    ::AcquireSRWLockExclusive(&wait_lock);
    ::ReleaseSRWLockExclusive(&wait_lock);
    ::WakeAllConditionVariable(&wait_condition);
}

// Windows names no file by number without opening it, so both looks give
// the size and the times of last write and of creation.
std::optional<FileInfo> file_info(const std::string& name)
{
    WideName wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!widen_into(name, wide) ||
        !::GetFileAttributesExW(wide.data(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    FileInfo info;
    info.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified = ticks(data.ftLastWriteTime);
    info.changed = ticks(data.ftCreationTime);
    return info;
}

std::optional<FileInfo> file_info(Handle handle)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    BY_HANDLE_FILE_INFORMATION data;
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &data)) {
        return std::nullopt;  // not a file on a disk: a pipe or a device
    }
    FileInfo info;
    info.regular = ::GetFileType(file) == FILE_TYPE_DISK;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified = ticks(data.ftLastWriteTime);
    info.changed = ticks(data.ftCreationTime);
    return info;
}

// Opening never waits on Windows.
std::optional<Handle> open_without_waiting(const std::string& name)
{
    WideName wide;
    if (!widen_into(name, wide)) {
        return std::nullopt;
    }
    int fd = ::_wopen(wide.data(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

}  // namespace duoscan::dos
