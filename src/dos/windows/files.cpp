// Files on Windows: opening, reading and looking at them, and the listing
// of what a file argument stands for, whose pattern the system matches.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "dos/files.h"
#include "dos/linux_and_windows.h"
#include "dos/windows/utf16.h"
#include "dos/windows_and_msdos_names.h"

namespace duoscan::dos {

using on_windows::narrow;
using on_windows::widen;

namespace {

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

// The handles open_again made, by descriptor: each is read by one thread
// alone, which alone writes its entry, and its position is known.
struct OwnHandle {
    bool own = false;
    std::uint64_t position = 0;
};
std::array<OwnHandle, 2048> own_handles;

OwnHandle* own_handle(Handle handle)
{
    const auto at = static_cast<std::size_t>(handle);
    return handle >= 0 && at < own_handles.size() && own_handles[at].own ? &own_handles[at]
                                                                         : nullptr;
}

std::uint64_t ticks(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<Handle> open_read_only(const std::string& name)
{
    int fd = ::_wopen(widen(name).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

namespace {

// Reads up to `size` bytes with ReadFile, past the C runtime's own
// bookkeeping of the handle: through the file pointer, or at `offset`,
// given with each call, where there is one. The end of a file, and a pipe
// whose writer has gone (a broken pipe), end the data.
std::optional<std::size_t> read_file(Handle handle, const std::uint64_t* offset, Byte* to,
                                     std::size_t size)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        if (offset != nullptr) {
            at.Offset = static_cast<DWORD>(*offset + done);
            at.OffsetHigh = static_cast<DWORD>((*offset + done) >> 32);
        }
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!::ReadFile(file, to + done, wanted, &got, offset != nullptr ? &at : nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) {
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

}  // namespace

std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size)
{
    return read_file(handle, nullptr, to, size);
}

std::optional<Handle> open_again(Handle handle)
{
    HANDLE again = ::ReOpenFile(reinterpret_cast<HANDLE>(::_get_osfhandle(handle)), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (again == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(again), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(again);
        return std::nullopt;
    }
    if (static_cast<std::size_t>(fd) >= own_handles.size()) {
        ::_close(fd);
        return std::nullopt;
    }
    own_handles[static_cast<std::size_t>(fd)] = OwnHandle{.own = true, .position = 0};
    return fd;
}

// Through a handle of the thread's own, in order from where its position
// stands; through any other, ReadFile at an offset given with the call,
// which several threads may do on one handle at once (a seek followed by a
// read could not).
std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size)
{
    if (OwnHandle* own = own_handle(handle)) {
        HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
        if (own->position != offset) {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
                return std::nullopt;
            }
            own->position = offset;
        }
        std::optional<std::size_t> got = read_file(handle, nullptr, to, size);
        own->position = got ? offset + *got : UINT64_MAX;  // unknown after a failure
        return got;
    }
    return read_file(handle, &offset, to, size);
}

// Windows reads ahead of a file read in order by itself.
void will_read_in_order(Handle) {}

bool close(Handle handle)
{
    if (OwnHandle* own = own_handle(handle)) {
        own->own = false;
    }
    return ::_close(handle) == 0;
}

std::size_t directory_prefix_length(std::string_view argument)
{
    return drive_prefix_length(argument);
}

SearchEnd list_files(const std::string& argument, std::vector<Listed>& found)
{
    WIN32_FIND_DATAW entry;
    HANDLE listing = ::FindFirstFileW(widen(argument).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        // These say that nothing is there to find; any other error (no
        // right to read the folder, a failing disk or network) is a
        // failure.
        switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NO_MORE_FILES:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return SearchEnd::COMPLETE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return SearchEnd::OUT_OF_MEMORY;
        default:
            return SearchEnd::FAILED;
        }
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
    const DWORD error = ::GetLastError();
    ::FindClose(listing);
    if (error == ERROR_NO_MORE_FILES) {
        return SearchEnd::COMPLETE;
    }
    found.clear();
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? SearchEnd::OUT_OF_MEMORY
                                                                          : SearchEnd::FAILED;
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

namespace {

// A file on a disk: its volume and its index on it.
struct Identity {
    DWORD volume;
    DWORD high;
    DWORD low;
};

std::optional<Identity> identity_of(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION data;
    if (file == INVALID_HANDLE_VALUE || ::GetFileType(file) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file, &data)) {
        return std::nullopt;
    }
    return Identity{data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow};
}

// Standard output stays the same file for the whole run, so one look at it
// serves every input; nothing where it is no disk file.
const std::optional<Identity>& standard_output_file()
{
    static const std::optional<Identity> output = identity_of(::GetStdHandle(STD_OUTPUT_HANDLE));
    return output;
}

}  // namespace

bool output_may_be_input() { return standard_output_file().has_value(); }

// The look that file_info gave says nothing of which file it is, which
// Windows tells only by the handle.
bool is_standard_output(Handle handle, const FileInfo&)
{
    const std::optional<Identity>& output = standard_output_file();
    if (!output) {
        return false;
    }
    const std::optional<Identity> input =
        identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(handle)));
    return input && input->volume == output->volume && input->high == output->high &&
           input->low == output->low;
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
