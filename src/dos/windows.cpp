// The services on Windows. Windows hands the program its raw command line,
// so the command-line reader gets the tail exactly as it was typed; names
// cross the boundary as UTF-8 and become UTF-16 for the system.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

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

}  // namespace

std::string_view build_tag() { return "-win32"; }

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
    // Standard output stays in text mode, so each line feed leaves as CR LF.
    ::_setmode(_fileno(stdin), _O_BINARY);
}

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

bool close(Handle handle) { return ::_close(handle) == 0; }

std::size_t directory_prefix_length(std::string_view argument)
{
    return drive_prefix_length(argument);
}

std::optional<std::string> find_first(const std::string& argument, FileSearch& search)
{
    search = {};
    std::vector<std::string>& found = search.names;
    WIN32_FIND_DATAW entry;
    HANDLE listing = ::FindFirstFileW(widen(argument).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // Ordinary files only: read-only and archived ones match, hidden and
    // system files and directories never do.
    const DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        if ((entry.dwFileAttributes & excluded) == 0) {
            std::string name = narrow(entry.cFileName);
            lower_case(name);
            found.push_back(std::move(name));
        }
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return find_next(search);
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

FileInfo info_of(const struct _stat64& status)
{
    return {(status.st_mode & _S_IFMT) == _S_IFREG, static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace

std::optional<FileInfo> file_info(const std::string& name)
{
    struct _stat64 status {};
    if (::_wstat64(widen(name).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return info_of(status);
}

std::optional<FileInfo> file_info(Handle handle)
{
    struct _stat64 status {};
    if (::_fstat64(handle, &status) != 0) {
        return std::nullopt;
    }
    return info_of(status);
}

// Opening never waits on Windows.
std::optional<Handle> open_without_waiting(const std::string& name) { return open_read_only(name); }

}  // namespace duoscan::dos
