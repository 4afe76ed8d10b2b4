// Files on MS-DOS, through INT 21h: opening and reading them, and the
// listing of what a file argument stands for, which DOS matches and hands
// out one file at a time.
#include <array>
#include <cstdint>

#include "dos/files.h"
#include "dos/msdos/on_msdos.h"
#include "dos/windows_and_msdos_names.h"

namespace duoscan::dos {

using on_msdos::call_dos;
using on_msdos::offset_of;
using on_msdos::Registers;

namespace {

// The find record that find first and find next fill, laid out as DOS
// defines it; it is the transfer area only during each find call.
struct FindRecord {
    std::array<std::uint8_t, 21> reserved;  // kept by DOS between the calls
    std::uint8_t attribute;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    std::array<char, 13> name;  // NUL-terminated, upper case
} __attribute__((packed));
static_assert(sizeof(FindRecord) == 43);
FindRecord find_record;

constexpr std::uint8_t ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint8_t ATTRIBUTE_SYSTEM = 0x04;
constexpr std::uint8_t ATTRIBUTE_VOLUME = 0x08;
constexpr std::uint8_t ATTRIBUTE_DIRECTORY = 0x10;

// DOS's error codes of a search that found nothing to find.
constexpr std::uint16_t FILE_NOT_FOUND = 0x02;
constexpr std::uint16_t PATH_NOT_FOUND = 0x03;
constexpr std::uint16_t NO_MORE_FILES = 0x12;

// Find first (4Eh) with the pattern, or find next (4Fh) without, on the
// find record; the caller's transfer area is back in place afterwards.
// Returns 0 when a file was found, else DOS's error code.
std::uint16_t find_call(const char* pattern)
{
    std::uint16_t old_segment;
    std::uint16_t old_offset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
                 : "=r"(old_segment), "=b"(old_offset)
                 : "a"(std::uint16_t{0x2F00})
                 : "memory");
    Registers r;
    r.ax = 0x1A00;
    r.dx = offset_of(&find_record);
    call_dos(r);
    r = {};
    if (pattern != nullptr) {
        r.ax = 0x4E00;
        r.cx = 0;  // ordinary files only
        r.dx = offset_of(pattern);
    } else {
        r.ax = 0x4F00;
    }
    const std::uint16_t error = call_dos(r) ? 0 : r.ax;
    asm volatile("pushw %%ds\n\tmovw %w0, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "r"(old_segment), "d"(old_offset), "a"(std::uint16_t{0x1A00})
                 : "memory");
    return error;
}

// Why the search ended: it was over where DOS found no (more) file, or a
// pattern leads to no file or folder (find first); any other error, such as
// a disk that fails mid-way, may hide files still to come.
SearchEnd end_of(std::uint16_t error, bool first)
{
    const bool none =
        error == NO_MORE_FILES || (first && (error == FILE_NOT_FOUND || error == PATH_NOT_FOUND));
    return none ? SearchEnd::COMPLETE : SearchEnd::FAILED;
}

// The found entries that are ordinary files, their names lower-cased.
// Attribute 0 should give nothing else, but not every DOS agrees, so the
// attribute byte decides.
std::optional<Listed> next_ordinary_file(const char* pattern, SearchEnd& end)
{
    constexpr std::uint8_t excluded =
        ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_VOLUME | ATTRIBUTE_DIRECTORY;
    bool first = pattern != nullptr;
    for (std::uint16_t error = find_call(pattern);; error = find_call(nullptr), first = false) {
        if (error != 0) {
            end = end_of(error, first);
            return std::nullopt;
        }
        if ((find_record.attribute & excluded) == 0) {
            Listed file{.name = find_record.name.data()};
            lower_case(file.name);
            return file;
        }
    }
}

}  // namespace

std::optional<Handle> open_read_only(const std::string& name)
{
    Registers r;
    r.ax = 0x3D00;
    r.dx = offset_of(name.c_str());
    if (!call_dos(r)) {
        return std::nullopt;
    }
    return Handle{r.ax};
}

std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        Registers r;
        r.ax = 0x3F00;
        r.bx = static_cast<std::uint16_t>(handle);
        r.cx = static_cast<std::uint16_t>(size - done);
        r.dx = offset_of(to + done);
        if (!call_dos(r)) {
            return std::nullopt;
        }
        if (r.ax == 0) {
            break;
        }
        done += r.ax;
    }
    return done;
}

// A seek from the start (42h) and a read: DOS runs one program at a time.
std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size)
{
    Registers r;
    r.ax = 0x4200;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = static_cast<std::uint16_t>(offset >> 16);
    r.dx = static_cast<std::uint16_t>(offset);
    if (!call_dos(r)) {
        return std::nullopt;
    }
    return read(handle, to, size);
}

void will_read_in_order(Handle) {}

bool close(Handle handle)
{
    Registers r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint16_t>(handle);
    return call_dos(r);
}

std::size_t directory_prefix_length(std::string_view argument)
{
    return drive_prefix_length(argument);
}

// DOS matches the pattern itself and gives the matches one at a time, so
// that a folder of any number of files costs no memory.
std::optional<Listed> find_first(const std::string& argument, FileSearch& search)
{
    search.end_ = SearchEnd::COMPLETE;
    return next_ordinary_file(argument.c_str(), search.end_);
}

std::optional<Listed> find_next(FileSearch& search)
{
    return next_ordinary_file(nullptr, search.end_);
}

SearchEnd search_end(const FileSearch& search) { return search.end_; }

std::vector<Listed> take_listing(FileSearch& search, Listed current)
{
    std::vector<Listed> taken;
    std::optional<Listed> file = std::move(current);
    do {
        taken.push_back(std::move(*file));
    } while ((file = find_next(search)));
    return taken;
}

// What reading ahead and in parts asks for, which MS-DOS, without threads,
// never does: a plain open, and no look at a file.
std::optional<FileInfo> file_info(const std::string&) { return std::nullopt; }
std::optional<FileInfo> file_info(Handle) { return std::nullopt; }
// DOS tells a file handle nothing of which file it writes.
bool is_standard_output(Handle, const FileInfo&) { return false; }
bool output_may_be_input() { return false; }
std::optional<Handle> open_without_waiting(const std::string& name) { return open_read_only(name); }
std::optional<Handle> open_again(Handle) { return std::nullopt; }
bool out_of_descriptors() { return false; }

}  // namespace duoscan::dos
