// The operating-system services the rest of the program relies on. `dos`
// names the disk operating system beneath the program, whichever it is:
// Linux, Windows or MS-DOS. Each system implements the services in a
// folder of its own (linux/, windows/, msdos/), chosen by the build, whose
// files follow the sections below; what several systems share stands
// beside this header, in files named for those that share it. No other
// folder of the program includes a system's header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace duoscan::dos {

// --- The program and its streams ---

// The word glued to the version text in the usage screen, such as "-posix".
std::string_view build_tag();

// What follows the last line of the usage screen: a line end where the
// shell's prompt would stick to the line (POSIX), nothing where the command
// interpreter starts its prompt on a line of its own (MS-DOS, Windows).
std::string_view usage_screen_end();

// The path the program was started under, or empty when there is none.
std::string_view program_path(int argc, char** argv);

// The raw command tail, everything typed after the program name, leading
// blank included, where the platform hands one over (MS-DOS, Windows);
// nothing where the shell has split the words already (POSIX: then argv is
// the source).
std::optional<std::string> command_tail();

// Gets the standard streams ready for the run: raw bytes from standard input,
// and a vanished reader of standard output must not end the process.
void prepare_streams();

// --- Output ---

// Standard output, the message stream, in text mode: where the platform ends
// lines with CR LF, each "\n" leaves as CR LF. Output is buffered, and
// leaves in writes of whole lines (a line longer than the buffer in
// pieces), so that a run that is killed, or another that appends to the
// same file, cuts no line. A signal that ends the run (POSIX: SIGHUP,
// SIGINT, SIGTERM) first writes out the whole lines buffered, as far as
// the output takes them without waiting. Output that would block waits. A
// block that could not be written is dropped, and the next one is tried,
// unless the reader went away: then the rest is.
void write_output(std::string_view text);

// Why some of standard output was lost: the system's reason for the first
// write that failed. Empty while all of it went out, and where only its
// reader went away (a pipe closed early), which is the reader's choice,
// not a failure. The text stays until the next call.
std::string_view output_failure();

// Writes the text to the error stream, in text mode, each line whole at
// its end. A failure there is ignored: no channel is left to tell it.
void write_error_stream(std::string_view text);

// Writes a name, an input's or an argument as typed, to the message stream
// so that it reads as one name on one line. POSIX names may hold any byte:
// there each control byte (0 to 31, and 127) is written as \xHH in lower
// case hexadecimal, and a backslash as \\, so that no name can pass for
// another, nor break a line or drive the terminal; bytes from 128 up stay
// as stored. MS-DOS and Windows names hold no control bytes and are written
// as they are.
void write_name(std::string_view name);

// The name as write_name writes it, for a name that is printed more than
// once or on the error stream: the program's own.
std::string name_as_written(std::string_view name);

// Ends one message: a console shows it now, a file or a pipe gets output in
// blocks.
void end_message();

// Writes out whatever output is buffered.
void flush_output();

// Flushes standard output and ends the process with this status.
[[noreturn]] void end_run(int status);

// --- Files and listing ---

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

// --- Threads and waits ---

// Whether the platform has threads; the build says. Without them nothing is
// read ahead or in parts, and that code is not even built in.
constexpr bool HAS_THREADS = DUOSCAN_HAS_THREADS;

// For reading several inputs, or several parts of one, at once. Each of
// these services, as the looks and the opens for reading ahead above,
// reports a resource it cannot get instead of ending the run: a thread that
// does not start, a descriptor that is not there, means less work at once,
// never another result. MS-DOS has no threads: there the walk is sequential
// and none of these is asked for more than "none".

// A started thread, until it was waited for or let go.
using Thread = std::uintptr_t;

// What a thread runs: a task of the caller's, which must stay until the
// thread is done with it.
class ThreadTask {
public:
    virtual void run() = 0;

protected:
    ~ThreadTask() = default;
};

// Starts a thread, with a small stack, that runs task.run(). Nothing when
// the system gives no thread (a process limit, no memory for its stack);
// the caller then does that work itself.
std::optional<Thread> start_thread(ThreadTask& task);

// Waits for the thread to end.
void wait_for_thread(Thread thread);

// Lets the thread go on without anyone waiting for it: its end frees it.
void detach_thread(Thread thread);

// Memory for a thread's own buffer, aligned to `alignment`, or nothing when
// there is none: it never ends the run, where the new-handler would.
Byte* try_allocate(std::size_t size, std::size_t alignment);
void release(Byte* memory);

// Blocks the calling thread while `word` holds `seen`, without using the
// processor. May also return when nothing changed; callers look again.
void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen);

// Wakes every thread blocked on `word`. Change the word first.
void wake_waiters(std::atomic<std::uint32_t>& word);

// --- Mapping ---

// Whether the platform maps files into memory (Linux); the build says.
// Elsewhere files are only read, and the services below answer "none":
// no map, no probe, and guarded work that is never cut short.
constexpr bool HAS_MAPPING = DUOSCAN_HAS_MAPPING;

// Bytes of an open ordinary file mapped read-only into memory: the pages
// are the system's file cache itself, so nothing is copied.
struct View {
    const Byte* bytes = nullptr;  // the file's byte at `offset`
    std::uint64_t offset = 0;
    std::size_t length = 0;      // bytes from `offset` on
    const Byte* base = nullptr;  // for unmap_view
    std::size_t mapped = 0;
};

// Maps `length` (at least 1) bytes from `offset` on. Nothing when the system
// refuses (no address space for it, a file of the system's own, any other
// error): the caller then reads. A page that the file no longer holds, once
// it shrank, faults when touched; only run_guarded may touch a view.
std::optional<View> map_view(Handle handle, std::uint64_t offset, std::size_t length);
void unmap_view(const View& view);

// What mapping `length` bytes of the file from `offset` on costs where the
// file's pages are in the file cache: whether the cache holds all of them,
// and if so, the page faults that touching every page took (the pages are
// unmapped after). Pages the cache does not hold are never touched, which
// would read them in from the disk one fault after the other. Nothing
// where the map failed or the file shrank under it.
struct CacheProbe {
    bool resident = false;
    std::uint64_t faults = 0;  // where resident
};
std::optional<CacheProbe> probe_cache(Handle handle, std::uint64_t offset, std::size_t length);

// Work that may touch the pages of a view.
class GuardedWork {
public:
    virtual void run() = 0;

protected:
    ~GuardedWork() = default;
};

// Runs work.run() in the calling thread and returns true; or returns false
// as soon as the work touched a page of a view that the file no longer
// holds, cutting it short anywhere, whatever signal state the parent left.
// The work must therefore hold no resource, and the caller must not trust
// what it wrote when it comes back false. Any thread may run guarded work
// at once.
bool run_guarded(GuardedWork& work);

// Runs work() so.
template <class Work>
bool run_guarded(Work& work)
{
    struct Call final : GuardedWork {
        explicit Call(Work& work) : work(work) {}
        void run() override { work(); }
        Work& work;
    } call{work};
    return run_guarded(static_cast<GuardedWork&>(call));
}

// --- Processors ---

// The processors this process may run on (its affinity), or fewer where
// a quota on its processor time allows fewer (Linux control groups), at
// least 1.
std::size_t processor_count();

}  // namespace duoscan::dos
