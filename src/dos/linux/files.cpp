// Files on Linux: opening, reading and looking at them, the listing of
// what a file argument stands for, whose wildcards are matched here
// (wildcard.h) and whose names come sorted, and which input is the file
// standard output writes to.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "dos/files.h"
#include "dos/linux/on_linux.h"
#include "dos/linux/wildcard.h"
#include "dos/linux_and_windows.h"

namespace duoscan::dos {

namespace {

// A file, or a folder: its device and its number there.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// The ordinary file standard output writes to, taken once at the start,
// before any thread; nothing where it is none. Where it has one link, the
// folder that holds it and the name there tell the entries of a listing
// that cannot be it without a look at each: only that name in that folder
// can (a folder is the same one however it is reached). Elsewhere every
// entry may be it.
struct StandardOutput {
    Identity file;
    std::optional<Identity> folder;
    std::string name;
};
std::optional<StandardOutput> standard_output;

// Whether an ordinary file listed in the folder, under the name, may be
// standard output's file, which then takes a look once it is open.
bool may_be_output(const std::optional<Identity>& folder, std::string_view name)
{
    if (!standard_output) {
        return false;
    }
    return !standard_output->folder || !folder ||
           (*folder == *standard_output->folder && name == standard_output->name);
}

// What a name leads to, links followed.
enum class Kind {
    NONE,      // nothing: no such entry, a link that leads nowhere, a directory
    ORDINARY,  // an ordinary file
    OTHER,     // a FIFO or a device, read as a file
    SOCKET,    // which no read reaches
    UNLOOKED,  // an entry the system would not look at (no right to, a failing disk)
};

// Where `output` is given, it tells whether what the name leads to is
// standard output's file, which the look shows at once.
Kind kind_of(int directory, const char* name, bool* output = nullptr)
{
    struct stat status {};
    if (output != nullptr) {
        *output = false;
    }
    if (::fstatat(directory, name, &status, 0) != 0) {
        // Only these say that there is no file (a name too long for the
        // system names nothing it could open); any other failure hides an
        // entry that is there, which its open will then report.
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG
                   ? Kind::NONE
                   : Kind::UNLOOKED;
    }
    if (S_ISDIR(status.st_mode)) {
        return Kind::NONE;
    }
    if (output != nullptr) {
        *output = standard_output && identity_of(status) == standard_output->file;
    }
    if (S_ISSOCK(status.st_mode)) {
        return Kind::SOCKET;
    }
    return S_ISREG(status.st_mode) ? Kind::ORDINARY : Kind::OTHER;
}

// Sorts the names byte by byte: what is sorted is the first eight bytes of
// each name as one number, which orders them as the bytes do (a shorter
// name padded with zeros, which no name holds), with the name's place, and
// only names alike in those eight bytes are compared whole.
void sort_by_name(std::vector<Listed>& found)
{
    struct Key {
        std::uint64_t head;
        std::size_t at;
    };
    std::vector<Key> keys(found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        const std::string& name = found[k].name;
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        }
        keys[k] = {head, k};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        return a.head != b.head ? a.head < b.head : found[a.at].name < found[b.at].name;
    });
    // The names are moved into their places along the permutation's
    // cycles, without a second vector of them.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].at == k) {
            continue;
        }
        Listed held = std::move(found[k]);
        std::size_t to = k;
        for (std::size_t from = keys[to].at; from != k; from = keys[to].at) {
            found[to] = std::move(found[from]);
            keys[to].at = to;
            to = from;
        }
        found[to] = std::move(held);
        keys[to].at = to;
    }
}

// Every entry of the directory that the pattern matches and that can be
// read as a file, sorted by name. A name that begins with a dot is matched
// only by a pattern that begins with one, as a shell would. A directory
// that is not there lists nothing; one that cannot be read to its end, for
// any other reason, fails the search, whatever it listed.
SearchEnd list_matches(const std::string& directory, std::string_view pattern,
                       std::vector<Listed>& found)
{
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
            return SearchEnd::COMPLETE;
        }
        return errno == ENOMEM ? SearchEnd::OUT_OF_MEMORY : SearchEnd::FAILED;
    }
    const bool dot_pattern = !pattern.empty() && pattern.front() == '.';
    // The folder, where standard output is a file that one of its entries
    // may be.
    std::optional<Identity> folder;
    if (struct stat status{}; standard_output && ::fstat(::dirfd(listing), &status) == 0) {
        folder = identity_of(status);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            break;
        }
        std::string_view name = entry->d_name;
        if ((name.front() == '.' && !dot_pattern) || !wildcard_match(pattern, name)) {
            continue;
        }
        // The entry type saves a look for ordinary files, directories and
        // sockets; links and file systems that report no type need one.
        if (entry->d_type == DT_REG) {
            found.push_back({std::string{name}, true, may_be_output(folder, name)});
        } else if (entry->d_type != DT_DIR && entry->d_type != DT_SOCK) {
            bool output = false;
            const Kind kind = kind_of(::dirfd(listing), entry->d_name, &output);
            if (kind != Kind::NONE && kind != Kind::SOCKET) {
                found.push_back(
                    {std::string{name}, kind == Kind::ORDINARY, output || kind == Kind::UNLOOKED});
            }
        }
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) {
        found.clear();
        return error == ENOMEM ? SearchEnd::OUT_OF_MEMORY : SearchEnd::FAILED;
    }
    sort_by_name(found);
    return SearchEnd::COMPLETE;
}

}  // namespace

std::optional<Handle> open_read_only(const std::string& name)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

namespace {

// Calls read_some(done) until `size` bytes have come or it gives none, the
// end of the data: short reads and reads interrupted by a signal are
// repeated. On a descriptor that another process made non-blocking it
// waits until there is something to read, as a blocking read would.
template <class ReadSome>
std::optional<std::size_t> read_fully(Handle handle, std::size_t size, ReadSome read_some)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = read_some(done);
        if (got < 0) {
            if (on_linux::try_again(handle, POLLIN)) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size)
{
    return read_fully(handle, size,
                      [&](std::size_t done) { return ::read(handle, to + done, size - done); });
}

std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size)
{
    return read_fully(handle, size, [&](std::size_t done) {
        return ::pread(handle, to + done, size - done, static_cast<off_t>(offset + done));
    });
}

void will_read_in_order(Handle handle) { ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool close(Handle handle) { return ::close(handle) == 0; }

std::size_t directory_prefix_length(std::string_view argument)
{
    std::size_t slash = argument.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

SearchEnd list_files(const std::string& argument, std::vector<Listed>& found)
{
    const std::size_t prefix = directory_prefix_length(argument);
    const std::string_view pattern = std::string_view{argument}.substr(prefix);
    // A name that is there is that entry, also where it holds a * or a ?
    // (a download named "index.html?p=1"): matched again as a pattern, it
    // would stand for other files too, and could never be named alone.
    struct stat status {};
    if (has_wildcard(pattern) && ::lstat(argument.c_str(), &status) != 0) {
        return list_matches(prefix == 0 ? std::string{"."} : argument.substr(0, prefix), pattern,
                            found);
    }
    // Named outright, a socket is an input too, which its open reports.
    bool output = false;
    if (const Kind kind = kind_of(AT_FDCWD, argument.c_str(), &output); kind != Kind::NONE) {
        found.push_back(
            {std::string{pattern}, kind == Kind::ORDINARY, output || kind == Kind::UNLOOKED});
    }
    return SearchEnd::COMPLETE;
}

namespace {

FileInfo info_of(const struct stat& status)
{
    FileInfo info;
    info.regular = S_ISREG(status.st_mode);
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.file = static_cast<std::uint64_t>(status.st_ino);
    info.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                    static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    info.changed = static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1000000000u +
                   static_cast<std::uint64_t>(status.st_ctim.tv_nsec);
    return info;
}

}  // namespace

std::optional<FileInfo> file_info(const std::string& name)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return info_of(status);
}

std::optional<FileInfo> file_info(Handle handle)
{
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        return std::nullopt;
    }
    return info_of(status);
}

void on_linux::note_standard_output(const struct stat& status)
{
    if (!S_ISREG(status.st_mode)) {
        return;
    }
    StandardOutput& output = standard_output.emplace();
    output.file = identity_of(status);
    // The folder and the name of its one link, where the system tells them
    // (not for a file deleted since, nor one outside this view of the
    // file system).
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/fd/1", path, sizeof path);
    const std::string_view whole{path, length > 0 ? static_cast<std::size_t>(length) : 0};
    const std::size_t slash = whole.rfind('/');
    if (status.st_nlink != 1 || whole.empty() || whole.size() == sizeof path ||
        whole.front() != '/' || whole.ends_with(" (deleted)")) {
        return;
    }
    const std::string folder{whole.substr(0, slash == 0 ? 1 : slash)};
    struct stat folder_status {};
    if (::stat(folder.c_str(), &folder_status) == 0) {
        output.folder = identity_of(folder_status);
        output.name = whole.substr(slash + 1);
    }
}

bool output_may_be_input() { return standard_output.has_value(); }

bool is_standard_output(Handle, const FileInfo& info)
{
    return standard_output && Identity{info.device, info.file} == standard_output->file;
}

// pread is as fast at any offset, from any number of threads.
std::optional<Handle> open_again(Handle) { return std::nullopt; }

std::optional<Handle> open_without_waiting(const std::string& name)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

}  // namespace duoscan::dos
