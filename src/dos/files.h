// Files and listing: opening and reading inputs, looking at what a name
// or a handle leads to, and the search for the files an argument stands
// for. An operating-system service, as output.h; each system implements
// it in its folder's files.cpp, the search that Linux and Windows share in
// linux_and_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace duoscan::dos {

// Bytes asked for in one read of an input. The build sets it per platform,
// beside the measurement that chose it.
constexpr std::size_t READ_SIZE = DUOSCAN_READ_SIZE;

// A file opened for reading, or standard input.
using Handle = int;
constexpr Handle STANDARD_INPUT = 0;

// Opens a file read-only for raw reading.
std::optional<Handle> open_read_only(const std::string& name);

// Reads up to `size` bytes into `to`. Fewer than `size` come back only at
// the end of the data: short reads from pipes and terminals, and reads
// interrupted by a signal, are repeated. Returns the count, or nothing when
// the read failed.
std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size);

// Reads like `read`, but at `offset` in the file; several threads may read
// one handle so at once, each at its own offsets. The handle's own position
// is left undefined (Windows and MS-DOS move it), so a handle read at
// offsets is not read from its position again.
std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size);

// A handle of the calling thread's own to the file that `handle` reads,
// for its reads at offsets while other threads read the same file: where
// the system reads at an offset far slower than in order (Windows under
// wine: a round trip to its server for each), read_at reads it in order
// through its own position, moving that only where the reads do not follow
// on each other. Nothing where the platform needs none (POSIX, MS-DOS) or
// none can be had: then the thread reads through `handle`. Closed by close.
std::optional<Handle> open_again(Handle handle);

// Tells the system that the file will be read from start to end, so that
// it reads further ahead of the reads; a hint, which may do nothing (and
// does where the platform has no such call).
void will_read_in_order(Handle handle);

// Closes a file opened by open_read_only; false when that failed.
bool close(Handle handle);

// What a name or a handle leads to, as far as telling whether a file's
// content may have changed between two looks: the same file (where the
// system says which one), the same size, the same change times.
struct FileInfo {
    bool regular = false;  // an ordinary file, not a FIFO, device or socket
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t file = 0;      // its number on the device; 0 where there is none
    std::uint64_t modified = 0;  // change times in the system's units, 0 where none
    std::uint64_t changed = 0;
};

// True when the two looks show one file with what it held then.
inline bool same_content(const FileInfo& a, const FileInfo& b)
{
    return a.regular == b.regular && a.size == b.size && a.device == b.device && a.file == b.file &&
           a.modified == b.modified && a.changed == b.changed;
}

// What a name leads to (links followed), or nothing when it leads nowhere.
// Looking does not open it: a FIFO must not be opened before its turn.
// Allocates nothing, so that a thread that must not run out of memory can
// call it; a name too long for that gives nothing.
std::optional<FileInfo> file_info(const std::string& name);

// What an open handle reads.
std::optional<FileInfo> file_info(Handle handle);

// True when the open file, which file_info(handle) described as `info`, is
// the one standard output writes to, as where the shell made the output
// file before the run (`duoscan x * > out`): read, the run's own output
// would be counted. Only an ordinary file or a disk file counts, never a
// terminal, a pipe or a device; never where the system cannot tell
// (MS-DOS). Allocates nothing, as file_info.
bool is_standard_output(Handle handle, const FileInfo& info);

// Whether standard output is a file that an input could be, so that an
// input needs a look to tell: false for a terminal, a pipe or a device,
// and where the system cannot tell.
bool output_may_be_input();

// Opens a file read-only, like open_read_only, but without ever waiting:
// for reading ahead, where a FIFO put in a file's place must not block.
// Allocates nothing, as file_info.
std::optional<Handle> open_without_waiting(const std::string& name);

// After an open in this thread failed: true when it failed only for want of
// a descriptor (the process's limit or the system's).
bool out_of_descriptors();

// Length of the directory part of a file argument, separator included;
// 0 when the argument has none.
std::size_t directory_prefix_length(std::string_view argument);

// True when the pattern holds a * or a ?.
inline bool has_wildcard(std::string_view pattern)
{
    return pattern.find_first_of("*?") != std::string_view::npos;
}

// One file that a search found, and whether the listing said it is an
// ordinary file (not a FIFO, device or socket; a link is followed only
// where that took a look anyway). MS-DOS lists ordinary files alone and
// does not say so.
struct Listed {
    std::string name;
    bool ordinary = false;
    // Whether it may be the file standard output writes to, and so takes a
    // look once it is open (is_standard_output): where the listing could
    // not rule that out without a look of its own at each file.
    bool may_be_output = true;
};

// Why a search hands out no further file. A short listing is never taken
// for the whole: where the search lists at once (POSIX, Windows), one that
// failed part way hands out none of what it had listed; where it hands out
// each file as the system finds it (MS-DOS), the failure comes after the
// last file found.
enum class SearchEnd {
    COMPLETE,       // every match was handed out, or there was none
    FAILED,         // the system could not list the directory
    OUT_OF_MEMORY,  // the listing found no memory
};

// One search for the files a file argument stands for. One search is under
// way at a time. Where the platform returns the matches in its own order
// (MS-DOS) they are taken one by one as it finds them; where they are
// sorted first (POSIX) or read at once (Windows), the search holds them.
// Only the platform's search calls below read or write what it holds.
class FileSearch {
private:
    friend std::optional<Listed> find_first(const std::string& argument, FileSearch& search);
    friend std::optional<Listed> find_next(FileSearch& search);
    friend std::vector<Listed> take_listing(FileSearch& search, Listed current);
    friend SearchEnd search_end(const FileSearch& search);

    std::vector<Listed> found_;
    [[maybe_unused]] std::size_t next_ = 0;  // the first of `found_` not handed out yet
    SearchEnd end_ = SearchEnd::COMPLETE;
};

// The first file the argument stands for, without its directory. An
// argument that names an existing entry exactly stands for that entry
// alone, wildcards or not (POSIX names may hold * and ?); any other is a
// pattern: the files in the argument's directory whose names it matches,
// where a ? stands for one character (one byte where the name is not
// UTF-8). What can be read as a file matches: ordinary files, FIFOs and
// devices; directories never do, and a socket only where it is named
// outright. An entry that cannot be looked at (no right to, a failing
// disk) is a file, which then cannot be opened; only "no such entry" and a
// link that leads nowhere mean no file. Nothing when nothing matches or
// the search failed (search_end says which). POSIX gives the names as
// stored, in byte order; Windows and MS-DOS lower-case them, in the order
// the system finds them.
std::optional<Listed> find_first(const std::string& argument, FileSearch& search);

// The next file of the same search, or nothing after the last or when the
// search failed.
std::optional<Listed> find_next(FileSearch& search);

// Why find_first or find_next gave nothing.
SearchEnd search_end(const FileSearch& search);

// `current`, the file the search handed out last, and every file after it,
// in order, at once; the search is used up, and search_end says whether it
// listed them all. Where the search holds its listing it is handed over as
// it is, so that no name is copied.
std::vector<Listed> take_listing(FileSearch& search, Listed current);

}  // namespace duoscan::dos
