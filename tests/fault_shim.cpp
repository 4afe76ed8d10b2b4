// A library the tests load into the program with LD_PRELOAD, to make one
// kind of call fail or stall the way a hostile system would, or to show the
// tests when the program has done something. What it does is set by the
// environment:
//   DUOSCAN_SHIM_THREADS=N        the first N threads start, and every later
//                                 creation fails with EAGAIN;
//   DUOSCAN_SHIM_MEMORY_AFTER=N   after N allocations, in any thread, every
//                                 allocation fails;
//   DUOSCAN_SHIM_THREAD_MEMORY=1  every allocation fails in any thread but
//                                 the first one;
//   DUOSCAN_SHIM_SLOW_READ=NAME   a read of a file whose path ends in /NAME
//                                 first makes .NAME.reading beside it, then
//                                 waits until the test makes .NAME.released
//                                 there (or until 10 minutes have passed),
//                                 then removes the first (a dot first, so
//                                 that no wildcard of the tests matches it);
//   DUOSCAN_SHIM_STARTS_WAIT=PATH each thread the program starts waits, before
//                                 its body runs, until the test makes PATH
//                                 (or until 10 minutes have passed);
//   DUOSCAN_SHIM_CLOSE_FAILS=NAME closing a file whose path ends in /NAME
//                                 closes it and reports EIO;
//   DUOSCAN_SHIM_MAP_FAILS=1      every map of a file fails with ENOMEM;
//   DUOSCAN_SHIM_FEW_FAULTS=1     the page faults a thread has taken read 0,
//                                 so mapping a file always looks cheap;
//   DUOSCAN_SHIM_CACHED=1         mincore finds every page resident, so that
//                                 a file the test has just written looks
//                                 held in the file cache also where memory
//                                 is short and the system has let it go;
//                                 =0: no page resident, as for a file on the
//                                 disk alone also where it cannot leave the
//                                 cache (tmpfs);
//   DUOSCAN_SHIM_PROBE_FAULTS=N,N,...
//                                 the looks at a thread's page faults go in
//                                 pairs, one before and one after a probe
//                                 of a file: the Kth pair differs by the
//                                 Kth number (0 once they run out);
//   DUOSCAN_SHIM_THREAD_LOG=PATH  each thread started appends a byte to the
//                                 file at PATH;
//   DUOSCAN_SHIM_SHRINK_AT_MAP=K:N the Kth map of a file (from 1) cuts the
//                                 file to N bytes once it is mapped;
//   DUOSCAN_SHIM_MARK_CLOSE=NAME[,NAME...]
//                                 closing a file opened by a path that is
//                                 NAME or ends in /NAME makes .NAME.closed
//                                 beside it (a dot first, so that no
//                                 wildcard of the tests matches it), once
//                                 the file is closed: the tests wait for it
//                                 instead of guessing how long a read ahead
//                                 takes;
//   DUOSCAN_SHIM_HOLD_CLOSE=NAME  the close of a file that DUOSCAN_SHIM_MARK_CLOSE
//                                 marks as NAME returns only once the test
//                                 has made .NAME.released beside it (or
//                                 until 10 minutes have passed), as where the
//                                 thread waits for the processor after its
//                                 close;
//   DUOSCAN_SHIM_READ_FAILS=NAME:OFFSET:SKIP
//                                 a read (read, pread, pread64) of a file
//                                 whose path ends in /NAME that asks for a
//                                 range holding byte OFFSET fails with EIO,
//                                 but for the first SKIP such reads;
//   DUOSCAN_SHIM_OPENDIR_FAILS=NAME:N[:ERRNO]
//                                 the first N opens of a folder by a path
//                                 that is NAME or ends in /NAME (slashes
//                                 behind it ignored) fail with ERRNO
//                                 (EMFILE where none is given);
//   DUOSCAN_SHIM_READDIR_FAILS=NAME:N
//                                 reading a folder opened by such a path
//                                 gives N entries, then fails with EIO, as
//                                 a failing disk does;
//   DUOSCAN_SHIM_DENIED=NAME      looking at (stat, fstatat) or opening a
//                                 path that is NAME or ends in /NAME fails
//                                 with EACCES, as for an ordinary user
//                                 where the path leads into a folder that
//                                 user may not enter;
//   DUOSCAN_SHIM_WRITE_FAILS=N    the Nth write to standard output (from 1)
//                                 fails with EIO, and the others go through;
//   DUOSCAN_SHIM_WRITE_LOG=PATH   each write to standard output appends a
//                                 line to the file at PATH: the bytes it
//                                 was asked to write and "ok" or "failed";
//   DUOSCAN_SHIM_PROCESSORS=N     the affinity shows N processors: the first
//                                 N the process has, and where it has fewer,
//                                 numbers of processors no machine of the
//                                 tests has (from 1023 down), so that a run
//                                 on one processor
//                                 takes the paths of a run on N (a thread
//                                 started on those alone fails with EINVAL);
//   DUOSCAN_SHIM_CGROUP_ROOT=DIR  the control group files the program reads
//                                 (/proc/self/cgroup, /proc/self/mountinfo,
//                                 /sys/fs/cgroup/...) are read below DIR, so
//                                 that a test gives it a quota of its own
//                                 (empty: the system's own);
//   DUOSCAN_SHIM_START_HOLDS=1    the first thread that starts holds a descriptor
//                                 (of /dev/null, opened as it is created)
//                                 before its body runs,
//                                 as glibc holds one for a moment in a
//                                 thread's first free to read the processor
//                                 count: until 20 ms after an open of the
//                                 main thread's has failed for want of it,
//                                 or until one has found a descriptor all
//                                 the same (or for at most 2 s);
//   DUOSCAN_SHIM_END_HOLDS=1      the first thread whose body returns then holds a
//                                 descriptor (of /dev/null, taken as soon as
//                                 there is one, within 100 ms), as glibc
//                                 holds one while a thread that ends gives
//                                 its memory back: until 20 ms after an open
//                                 of the main thread's has failed for want of
//                                 it (or for at most 100 ms);
//   DUOSCAN_SHIM_PLACEMENT_LOG=PATH
//                                 each thread creation appends a line to the
//                                 file at PATH: "refused LOOK ASKED ERROR"
//                                 when it failed, and as the body of a
//                                 started thread returns, "started LOOK
//                                 ASKED FIRST ALLOWED". LOOK is the processor
//                                 the creator's last sched_getcpu gave it
//                                 (-1 if none), ASKED the processors the
//                                 thread's attributes asked for, as a list
//                                 with commas ("-" for none), FIRST the
//                                 processor the new thread first ran on, and
//                                 ALLOWED the processors the system let it
//                                 run on at its end, as a list.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

long setting(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? -1 : std::atol(value);
}

// A setting NAME:NUMBER[:NUMBER]: the name, and the numbers behind it (-1
// where one is missing). No allocation: this runs inside malloc's callers.
struct NamedSetting {
    char name[256] = {};
    long long first = -1;
    long long second = -1;

    explicit NamedSetting(const char* variable)
    {
        const char* value = std::getenv(variable);
        if (value == nullptr) {
            return;
        }
        const char* colon = std::strchr(value, ':');
        const std::size_t length = colon == nullptr ? std::strlen(value) : colon - value;
        if (length == 0 || length >= sizeof name) {
            return;
        }
        std::memcpy(name, value, length);
        if (colon != nullptr) {
            first = std::atoll(colon + 1);
            const char* next = std::strchr(colon + 1, ':');
            second = next == nullptr ? -1 : std::atoll(next + 1);
        }
    }

    const char* get() const { return name[0] == '\0' ? nullptr : name; }
};

struct Settings {
    long threads_allowed = setting("DUOSCAN_SHIM_THREADS");
    long memory_after = setting("DUOSCAN_SHIM_MEMORY_AFTER");
    bool thread_memory_fails = setting("DUOSCAN_SHIM_THREAD_MEMORY") == 1;
    const char* slow_name = std::getenv("DUOSCAN_SHIM_SLOW_READ");
    const char* starts_wait_for = std::getenv("DUOSCAN_SHIM_STARTS_WAIT");
    const char* close_fails_name = std::getenv("DUOSCAN_SHIM_CLOSE_FAILS");
    bool map_fails = setting("DUOSCAN_SHIM_MAP_FAILS") == 1;
    bool few_faults = setting("DUOSCAN_SHIM_FEW_FAULTS") == 1;
    long cached = setting("DUOSCAN_SHIM_CACHED");  // -1: as the system says
    const char* probe_faults = std::getenv("DUOSCAN_SHIM_PROBE_FAULTS");
    const char* thread_log = std::getenv("DUOSCAN_SHIM_THREAD_LOG");
    long shrink_at_map = setting("DUOSCAN_SHIM_SHRINK_AT_MAP");
    long long shrink_to = shrink_size();
    const char* mark_close_names = std::getenv("DUOSCAN_SHIM_MARK_CLOSE");
    const char* hold_close_name = std::getenv("DUOSCAN_SHIM_HOLD_CLOSE");
    NamedSetting read_fails{"DUOSCAN_SHIM_READ_FAILS"};  // the offset, then the reads let through
    NamedSetting opendir_fails{"DUOSCAN_SHIM_OPENDIR_FAILS"};  // how many fail, and how
    NamedSetting readdir_fails{"DUOSCAN_SHIM_READDIR_FAILS"};  // the entries given first
    const char* denied_name = std::getenv("DUOSCAN_SHIM_DENIED");
    long write_fails = setting("DUOSCAN_SHIM_WRITE_FAILS");
    const char* write_log = std::getenv("DUOSCAN_SHIM_WRITE_LOG");
    long processors_shown = setting("DUOSCAN_SHIM_PROCESSORS");
    const char* cgroup_root = std::getenv("DUOSCAN_SHIM_CGROUP_ROOT");
    const char* placement_log = std::getenv("DUOSCAN_SHIM_PLACEMENT_LOG");
    bool start_holds = setting("DUOSCAN_SHIM_START_HOLDS") == 1;
    bool end_holds = setting("DUOSCAN_SHIM_END_HOLDS") == 1;

    static long long shrink_size()
    {
        const char* value = std::getenv("DUOSCAN_SHIM_SHRINK_AT_MAP");
        const char* colon = value == nullptr ? nullptr : std::strchr(value, ':');
        return colon == nullptr ? -1 : std::atoll(colon + 1);
    }
};

// Read at the first call that needs them, whenever that is (the loader
// allocates before any constructor of this library runs).
const Settings& settings()
{
    static const Settings read;
    return read;
}

std::atomic<long> threads_created{0};
std::atomic<long> file_maps{0};
std::atomic<long> allocations{0};
std::atomic<long long> reads_of_offset{0};
std::atomic<long long> opendirs_of_folder{0};
// The listing of the folder that DUOSCAN_SHIM_READDIR_FAILS names, and the
// entries it has given.
std::atomic<DIR*> failing_listing{nullptr};
std::atomic<long long> entries_given{0};
std::atomic<long> output_writes{0};
// The main thread's opens of a file that failed for want of a descriptor
// and that succeeded, for DUOSCAN_SHIM_START_HOLDS.
std::atomic<long> main_opens_failed{0};
std::atomic<long> main_opens_done{0};
std::atomic<bool> one_held{false};
std::atomic<bool> one_held_at_end{false};
// The descriptors open on a file that DUOSCAN_SHIM_MARK_CLOSE names, so that
// only their closes pay for looking up the path.
constexpr int MARKED_DESCRIPTORS = 4096;
std::atomic<bool> marked_descriptors[MARKED_DESCRIPTORS];

bool allocation_fails()
{
    const Settings& s = settings();
    if (s.thread_memory_fails && ::syscall(SYS_gettid) != ::getpid()) {
        return true;
    }
    return s.memory_after >= 0 && allocations++ >= s.memory_after;
}

using ReadFunction = ssize_t (*)(int, void*, std::size_t);
using PositionalReadFunction = ssize_t (*)(int, void*, std::size_t, off_t);

// Whether the path (of `length` bytes) is the name or ends in /name.
bool ends_in(const char* path, std::size_t length, const char* name, std::size_t name_length)
{
    return length >= name_length &&
           (length == name_length || path[length - name_length - 1] == '/') &&
           std::memcmp(path + length - name_length, name, name_length) == 0;
}

// The path of the file the descriptor reads, in `path`; its length, or 0.
std::size_t path_of(int fd, char* path, std::size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = ::readlink(link, path, size - 1);
    if (length <= 0) {
        return 0;
    }
    path[length] = '\0';
    return static_cast<std::size_t>(length);
}

// Whether the descriptor reads a file whose path ends in /NAME; its path
// is left in `path`.
bool is_named(int fd, const char* name, char* path, std::size_t size)
{
    if (name == nullptr) {
        return false;
    }
    const std::size_t length = path_of(fd, path, size);
    return ends_in(path, length, name, std::strlen(name));
}

// The name of a comma-separated list that the path ends in, as its start
// and length in the list; nothing (a null start) when none.
std::pair<const char*, std::size_t> listed_name(const char* list, const char* path,
                                                std::size_t length)
{
    for (const char* at = list; at != nullptr && *at != '\0';) {
        const char* comma = std::strchr(at, ',');
        const std::size_t name_length = comma == nullptr ? std::strlen(at) : comma - at;
        if (name_length > 0 && ends_in(path, length, at, name_length)) {
            return {at, name_length};
        }
        at = comma == nullptr ? nullptr : comma + 1;
    }
    return {nullptr, 0};
}

// Whether a read of `size` bytes at `offset` of the descriptor's file is
// one that DUOSCAN_SHIM_READ_FAILS makes fail.
bool read_fails(int fd, long long offset, std::size_t size)
{
    const NamedSetting& fails = settings().read_fails;
    char path[4096];
    if (offset < 0 || !is_named(fd, fails.get(), path, sizeof path) || offset > fails.first ||
        fails.first - offset >= static_cast<long long>(size)) {
        return false;
    }
    return reads_of_offset++ >= fails.second;
}

// Whether the path is the folder that a NAME setting names: NAME or a path
// ending in /NAME, slashes behind it ignored.
bool names_folder(const char* folder, const char* name)
{
    std::size_t length = std::strlen(folder);
    while (length > 1 && folder[length - 1] == '/') {
        --length;
    }
    return ends_in(folder, length, name, std::strlen(name));
}

// Whether DUOSCAN_SHIM_DENIED makes a look at or an open of the path fail;
// errno then says why.
bool refused(const char* path)
{
    const char* name = settings().denied_name;
    if (name == nullptr || path == nullptr ||
        !ends_in(path, std::strlen(path), name, std::strlen(name))) {
        return false;
    }
    errno = EACCES;
    return true;
}

using OpenFunction = int (*)(const char*, int, ...);

int open_file(OpenFunction next, const char* path, int flags, mode_t mode)
{
    if (refused(path)) {
        return -1;
    }
    const int fd = next(path, flags, mode);
    if (::syscall(SYS_gettid) == ::getpid()) {
        const int error = errno;
        if (fd >= 0) {
            ++main_opens_done;
        } else if (error == EMFILE) {
            ++main_opens_failed;
        }
        errno = error;
    }
    const char* marked = settings().mark_close_names;
    if (fd >= 0 && fd < MARKED_DESCRIPTORS && marked != nullptr &&
        listed_name(marked, path, std::strlen(path)).first != nullptr) {
        marked_descriptors[fd] = true;
    }
    return fd;
}

mode_t mode_of(int flags, std::va_list more)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(more, mode_t) : 0;
}

// Appends a line to the log at `path`; a line that cannot be written ends
// the process, as the tests would count wrong.
void log_line(const char* path, const char* line, int length)
{
    // The system's own write: where standard output is closed, the log may
    // get its descriptor, and this library's write would take it for output.
    const int log = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0 || ::syscall(SYS_write, log, line, static_cast<std::size_t>(length)) != length) {
        std::abort();
    }
    ::close(log);
}

// Waits until the test has made the file at `path`, or until 10 minutes
// have passed: a run the test has lost is not held for ever.
void wait_for_release(const char* path)
{
    const timespec millisecond{0, 1000000};
    for (int waited = 0; waited < 600000 && ::access(path, F_OK) != 0; ++waited) {
        ::nanosleep(&millisecond, nullptr);
    }
}

// The processors the system lets this thread run on, whatever the shim shows.
cpu_set_t real_affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::syscall(SYS_sched_getaffinity, 0, sizeof set, &set) < 0) {
        CPU_ZERO(&set);
    }
    return set;
}

// The processors DUOSCAN_SHIM_PROCESSORS shows: the first N of the real
// ones, then numbers no machine of the tests has, from the highest down.
cpu_set_t shown_affinity(long shown)
{
    const cpu_set_t real = real_affinity();
    cpu_set_t set;
    CPU_ZERO(&set);
    long taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < shown; ++cpu) {
        if (CPU_ISSET(cpu, &real)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < shown; --cpu) {
        if (!CPU_ISSET(cpu, &real)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    }
    return set;
}

// A set of processors as a list with commas into `text`, or "-" for none
// or all (what attributes without an affinity give).
void list_processors(const cpu_set_t& set, char* text, std::size_t size)
{
    std::size_t used = 0;
    text[0] = '\0';
    if (CPU_COUNT(&set) == 0 || CPU_COUNT(&set) == CPU_SETSIZE) {
        std::snprintf(text, size, "-");
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE && used + 8 < size; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            used += static_cast<std::size_t>(
                std::snprintf(text + used, size - used, used == 0 ? "%d" : ",%d", cpu));
        }
    }
}

// The processor the last sched_getcpu of this thread gave the program.
thread_local int last_look = -1;

// Whether the path is one of the control group files a quota is read from.
bool is_cgroup_file(const char* path)
{
    return std::strcmp(path, "/proc/self/cgroup") == 0 ||
           std::strcmp(path, "/proc/self/mountinfo") == 0 ||
           std::strncmp(path, "/sys/fs/cgroup/", 15) == 0;
}

using FileOpenFunction = FILE* (*)(const char*, const char*);

FILE* open_stream(FileOpenFunction next, const char* path, const char* mode)
{
    const char* root = settings().cgroup_root;
    if (root == nullptr || path == nullptr || !is_cgroup_file(path)) {
        return next(path, mode);
    }
    char moved[8192];
    std::snprintf(moved, sizeof moved, "%s%s", root, path);
    return next(moved, mode);
}

ssize_t read_at(PositionalReadFunction next, int fd, void* to, std::size_t size, off_t offset)
{
    if (read_fails(fd, offset, size)) {
        errno = EIO;
        return -1;
    }
    return next(fd, to, size, offset);
}

}  // namespace

// The next entry of a listing, or the failure DUOSCAN_SHIM_READDIR_FAILS asks for.
template <class Entry>
Entry* read_entry(const char* symbol, DIR* listing)
{
    using ReadFunction = Entry* (*)(DIR*);
    static const auto next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, symbol));
    if (listing != nullptr && listing == failing_listing.load() &&
        entries_given++ >= settings().readdir_fails.first) {
        errno = EIO;
        return nullptr;
    }
    return next(listing);
}

extern "C" {

// A thread's body and argument, with where its creator looked it ran and
// the processors its attributes asked for, for DUOSCAN_SHIM_PLACEMENT_LOG.
struct Placed {
    void* (*body)(void*);
    void* argument;
    int look;
    char asked[1024];
};

void* run_placed(void* start)
{
    Placed placed = *static_cast<Placed*>(start);
    std::free(start);
    const int first_cpu = ::sched_getcpu();
    void* result = placed.body(placed.argument);
    char allowed[1024];
    list_processors(real_affinity(), allowed, sizeof allowed);
    char line[2200];
    const int length = std::snprintf(line, sizeof line, "started %d %s %d %s\n", placed.look,
                                     placed.asked, first_cpu, allowed);
    log_line(settings().placement_log, line, length);
    return result;
}

// A thread's body and argument, and the descriptor it holds, for
// DUOSCAN_SHIM_START_HOLDS.
struct Holding {
    void* (*body)(void*);
    void* argument;
    int held;
    long failed;  // the main thread's failed and done opens at the creation
    long done;
};

void* run_holding(void* start)
{
    const Holding holding = *static_cast<Holding*>(start);
    std::free(start);
    const long failed = holding.failed;
    const long done = holding.done;
    const int held = holding.held;
    const timespec millisecond{0, 1000000};
    int after_failure = -1;  // milliseconds since the main thread found none
    for (int waited = 0;
         held >= 0 && waited < 2000 && after_failure < 20 && main_opens_done.load() == done;
         ++waited) {
        if (after_failure >= 0 || main_opens_failed.load() != failed) {
            ++after_failure;
        }
        ::nanosleep(&millisecond, nullptr);
    }
    if (held >= 0) {
        ::close(held);
    }
    return holding.body(holding.argument);
}

// A thread's body and argument, for a setting that runs something before
// or after the body (DUOSCAN_SHIM_END_HOLDS, DUOSCAN_SHIM_STARTS_WAIT).
struct Body {
    void* (*body)(void*);
    void* argument;
};

void* run_ending(void* start)
{
    const Body ending = *static_cast<Body*>(start);
    std::free(start);
    void* result = ending.body(ending.argument);
    if (one_held_at_end.exchange(true)) {
        return result;
    }
    const timespec millisecond{0, 1000000};
    int held = -1;
    for (int waited = 0; held < 0 && waited < 100; ++waited) {
        held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (held < 0) {
            ::nanosleep(&millisecond, nullptr);
        }
    }
    const long failed = main_opens_failed.load();
    int after_failure = -1;  // milliseconds since the main thread found none
    for (int waited = 0; held >= 0 && waited < 100 && after_failure < 20; ++waited) {
        if (after_failure >= 0 || main_opens_failed.load() != failed) {
            ++after_failure;
        }
        ::nanosleep(&millisecond, nullptr);
    }
    if (held >= 0) {
        ::close(held);
    }
    return result;
}

void* run_waiting(void* start)
{
    const Body waiting = *static_cast<Body*>(start);
    std::free(start);
    wait_for_release(settings().starts_wait_for);
    return waiting.body(waiting.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    Placed placed{body, argument, last_look, "-"};
    if (settings().placement_log != nullptr) {
        cpu_set_t asked;
        CPU_ZERO(&asked);
        if (attributes != nullptr) {
            ::pthread_attr_getaffinity_np(attributes, sizeof asked, &asked);
        }
        list_processors(asked, placed.asked, sizeof placed.asked);
    }
    auto refused = [&](int error) {
        if (settings().placement_log != nullptr) {
            char line[1200];
            const int length = std::snprintf(line, sizeof line, "refused %d %s %d\n", placed.look,
                                             placed.asked, error);
            log_line(settings().placement_log, line, length);
        }
        return error;
    };
    // A place among the threads allowed, taken before the creation and given
    // back where it fails: only threads that started count, so that an
    // attempt the system refused (an affinity of processors shown but not
    // there) leaves room for another, also where two threads create at once.
    const long allowed = settings().threads_allowed;
    if (allowed >= 0) {
        long started = threads_created.load();
        do {
            if (started >= allowed) {
                return refused(EAGAIN);
            }
        } while (!threads_created.compare_exchange_weak(started, started + 1));
    }
    Placed* start = nullptr;
    if (settings().placement_log != nullptr) {
        start = static_cast<Placed*>(__libc_malloc(sizeof(Placed)));
        if (start == nullptr) {
            threads_created -= allowed >= 0 ? 1 : 0;
            return refused(EAGAIN);
        }
        *start = placed;
        body = run_placed;
        argument = start;
    }
    Body* ending = nullptr;
    if (settings().end_holds) {
        ending = static_cast<Body*>(__libc_malloc(sizeof(Body)));
        if (ending == nullptr) {
            threads_created -= allowed >= 0 ? 1 : 0;
            std::free(start);
            return refused(EAGAIN);
        }
        *ending = {body, argument};
        body = run_ending;
        argument = ending;
    }
    Holding* holding = nullptr;
    if (settings().start_holds && !one_held.exchange(true)) {
        holding = static_cast<Holding*>(__libc_malloc(sizeof(Holding)));
        if (holding == nullptr) {
            threads_created -= allowed >= 0 ? 1 : 0;
            one_held = false;
            std::free(start);
            std::free(ending);
            return refused(EAGAIN);
        }
        *holding = {body, argument, ::open("/dev/null", O_RDONLY | O_CLOEXEC),
                    main_opens_failed.load(), main_opens_done.load()};
        body = run_holding;
        argument = holding;
    }
    Body* waiting = nullptr;
    if (settings().starts_wait_for != nullptr) {
        waiting = static_cast<Body*>(__libc_malloc(sizeof(Body)));
        if (waiting == nullptr) {
            threads_created -= allowed >= 0 ? 1 : 0;
            std::free(start);
            std::free(ending);
            std::free(holding);
            return refused(EAGAIN);
        }
        *waiting = {body, argument};
        body = run_waiting;
        argument = waiting;
    }
    const int result = next(thread, attributes, body, argument);
    if (result != 0) {
        threads_created -= allowed >= 0 ? 1 : 0;
        std::free(start);
        std::free(ending);
        std::free(waiting);
        if (holding != nullptr) {
            if (holding->held >= 0) {
                ::close(holding->held);
            }
            one_held = false;  // the next thread that starts holds instead
        }
        std::free(holding);
        return refused(result);
    }
    if (settings().thread_log != nullptr) {
        log_line(settings().thread_log, "t", 1);
    }
    return result;
}

int sched_getcpu()
{
    using GetFunction = int (*)();
    static const auto next = reinterpret_cast<GetFunction>(::dlsym(RTLD_NEXT, "sched_getcpu"));
    last_look = next();
    return last_look;
}

int sched_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set)
{
    using AffinityFunction = int (*)(pid_t, std::size_t, cpu_set_t*);
    static const auto next =
        reinterpret_cast<AffinityFunction>(::dlsym(RTLD_NEXT, "sched_getaffinity"));
    const long shown = settings().processors_shown;
    if (shown <= 0 || (pid != 0 && pid != ::getpid()) || size < sizeof(cpu_set_t)) {
        return next(pid, size, set);
    }
    std::memset(set, 0, size);
    *set = shown_affinity(shown);
    return 0;
}

// fopen and fopen64, which the headers may name either way.
FILE* shim_fopen(const char* path, const char* mode) __asm__("fopen");
FILE* shim_fopen(const char* path, const char* mode)
{
    static const auto next = reinterpret_cast<FileOpenFunction>(::dlsym(RTLD_NEXT, "fopen"));
    return open_stream(next, path, mode);
}

FILE* shim_fopen64(const char* path, const char* mode) __asm__("fopen64");
FILE* shim_fopen64(const char* path, const char* mode)
{
    static const auto next = reinterpret_cast<FileOpenFunction>(::dlsym(RTLD_NEXT, "fopen64"));
    return open_stream(next, path, mode);
}

void* malloc(std::size_t size) { return allocation_fails() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size)
{
    return allocation_fails() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size)
{
    return allocation_fails() ? nullptr : __libc_realloc(memory, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size)
{
    if (allocation_fails()) {
        return ENOMEM;
    }
    *memory = __libc_memalign(alignment, size);
    return *memory == nullptr ? ENOMEM : 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return allocation_fails() ? nullptr : __libc_memalign(alignment, size);
}

ssize_t read(int fd, void* to, std::size_t size)
{
    static const auto next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    char path[4096];
    if (is_named(fd, settings().slow_name, path, sizeof path - 16)) {
        // .NAME.reading and .NAME.released beside the file.
        const std::size_t length = std::strlen(path);
        const int folder = static_cast<int>(length - std::strlen(settings().slow_name));
        char reading[4096 + 16];
        char released[4096 + 16];
        std::snprintf(reading, sizeof reading, "%.*s.%s.reading", folder, path, path + folder);
        std::snprintf(released, sizeof released, "%.*s.%s.released", folder, path, path + folder);
        int marker = ::open(reading, O_WRONLY | O_CREAT, 0600);
        ::close(marker);
        wait_for_release(released);
        ::unlink(reading);
    }
    if (settings().read_fails.get() != nullptr && read_fails(fd, ::lseek(fd, 0, SEEK_CUR), size)) {
        errno = EIO;
        return -1;
    }
    return next(fd, to, size);
}

ssize_t write(int fd, const void* from, std::size_t size)
{
    using WriteFunction = ssize_t (*)(int, const void*, std::size_t);
    static const auto next = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    if (fd != STDOUT_FILENO) {
        return next(fd, from, size);
    }
    const bool fails = settings().write_fails > 0 && ++output_writes == settings().write_fails;
    const ssize_t result = fails ? -1 : next(fd, from, size);
    if (settings().write_log != nullptr) {
        const int error = errno;
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "%zu %s\n", size, result < 0 ? "failed" : "ok");
        log_line(settings().write_log, line, length);
        errno = error;
    }
    if (fails) {
        errno = EIO;
    }
    return result;
}

ssize_t pread64(int fd, void* to, std::size_t size, off_t offset)
{
    static const auto next =
        reinterpret_cast<PositionalReadFunction>(::dlsym(RTLD_NEXT, "pread64"));
    return read_at(next, fd, to, size, offset);
}

// pread itself, which the headers turn into pread64 where off_t has 64 bits.
ssize_t plain_pread(int fd, void* to, std::size_t size, off_t offset) __asm__("pread");
ssize_t plain_pread(int fd, void* to, std::size_t size, off_t offset)
{
    static const auto next = reinterpret_cast<PositionalReadFunction>(::dlsym(RTLD_NEXT, "pread"));
    return read_at(next, fd, to, size, offset);
}

// Named open64 by the headers, as the tests are built with 64-bit offsets.
int open(const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "open64"));
    std::va_list more;
    va_start(more, flags);
    const mode_t mode = mode_of(flags, more);
    va_end(more);
    return open_file(next, path, flags, mode);
}

// open itself, which the headers turn into open64 where off_t has 64 bits.
int plain_open(const char* path, int flags, ...) __asm__("open");
int plain_open(const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "open"));
    std::va_list more;
    va_start(more, flags);
    const mode_t mode = mode_of(flags, more);
    va_end(more);
    return open_file(next, path, flags, mode);
}

DIR* opendir(const char* folder)
{
    using ListFunction = DIR* (*)(const char*);
    static const auto next = reinterpret_cast<ListFunction>(::dlsym(RTLD_NEXT, "opendir"));
    const NamedSetting& fails = settings().opendir_fails;
    if (fails.get() != nullptr && names_folder(folder, fails.name) &&
        opendirs_of_folder++ < fails.first) {
        errno = fails.second > 0 ? static_cast<int>(fails.second) : EMFILE;
        return nullptr;
    }
    DIR* listing = next(folder);
    const NamedSetting& read_fails = settings().readdir_fails;
    if (listing != nullptr && read_fails.get() != nullptr &&
        names_folder(folder, read_fails.name)) {
        entries_given = 0;
        failing_listing = listing;
    }
    return listing;
}

// readdir64, as the headers name it where off_t has 64 bits, and readdir.
dirent64* readdir64(DIR* listing) { return read_entry<dirent64>("readdir64", listing); }

struct dirent* plain_readdir(DIR* listing) __asm__("readdir");
struct dirent* plain_readdir(DIR* listing) { return read_entry<struct dirent>("readdir", listing); }

int closedir(DIR* listing)
{
    using CloseFunction = int (*)(DIR*);
    static const auto next = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "closedir"));
    DIR* expected = listing;
    failing_listing.compare_exchange_strong(expected, nullptr);
    return next(listing);
}

// The looks at a path, for DUOSCAN_SHIM_DENIED: fstatat and stat, which
// the headers name fstatat64 and stat64 where off_t has 64 bits, and the
// plain symbols too.
using LookAtFunction = int (*)(int, const char*, struct stat*, int);
using LookFunction = int (*)(const char*, struct stat*);

int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    static const auto next = reinterpret_cast<LookAtFunction>(::dlsym(RTLD_NEXT, "fstatat64"));
    return refused(path) ? -1 : next(folder, path, status, flags);
}

int plain_fstatat(int folder, const char* path, struct stat* status, int flags) __asm__("fstatat");
int plain_fstatat(int folder, const char* path, struct stat* status, int flags)
{
    static const auto next = reinterpret_cast<LookAtFunction>(::dlsym(RTLD_NEXT, "fstatat"));
    return refused(path) ? -1 : next(folder, path, status, flags);
}

int stat(const char* path, struct stat* status)
{
    static const auto next = reinterpret_cast<LookFunction>(::dlsym(RTLD_NEXT, "stat64"));
    return refused(path) ? -1 : next(path, status);
}

int plain_stat(const char* path, struct stat* status) __asm__("stat");
int plain_stat(const char* path, struct stat* status)
{
    static const auto next = reinterpret_cast<LookFunction>(::dlsym(RTLD_NEXT, "stat"));
    return refused(path) ? -1 : next(path, status);
}

int close(int fd)
{
    using CloseFunction = int (*)(int);
    static const auto next = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
    const Settings& s = settings();
    char path[4096];
    const bool fails = is_named(fd, s.close_fails_name, path, sizeof path);
    std::pair<const char*, std::size_t> marked{nullptr, 0};
    std::size_t length = 0;
    if (fd >= 0 && fd < MARKED_DESCRIPTORS && marked_descriptors[fd].exchange(false)) {
        length = path_of(fd, path, sizeof path);
        marked = listed_name(s.mark_close_names, path, length);
    }
    const int result = next(fd);
    if (marked.first != nullptr) {
        // The path with its last name replaced by .NAME.closed.
        char marker[4096 + 16];
        const int folder = static_cast<int>(length - marked.second);
        std::snprintf(marker, sizeof marker, "%.*s.%.*s.closed", folder, path,
                      static_cast<int>(marked.second), marked.first);
        next(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const char* held = s.hold_close_name;
        if (held != nullptr && std::strlen(held) == marked.second &&
            std::memcmp(held, marked.first, marked.second) == 0) {
            std::snprintf(marker, sizeof marker, "%.*s.%.*s.released", folder, path,
                          static_cast<int>(marked.second), marked.first);
            wait_for_release(marker);
        }
    }
    if (fails) {
        errno = EIO;
        return -1;
    }
    return result;
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    using MapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);
    static const auto next = reinterpret_cast<MapFunction>(::dlsym(RTLD_NEXT, "mmap"));
    const Settings& s = settings();
    if (fd < 0) {
        return next(address, length, protection, flags, fd, offset);
    }
    if (s.map_fails) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    void* mapped = next(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED && ++file_maps == s.shrink_at_map) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        int writer = ::open(link, O_WRONLY);
        if (writer < 0 || ::ftruncate(writer, s.shrink_to) != 0) {
            std::abort();
        }
        ::close(writer);
    }
    return mapped;
}

int mincore(void* address, std::size_t length, unsigned char* resident)
{
    using ResidentFunction = int (*)(void*, std::size_t, unsigned char*);
    static const auto next = reinterpret_cast<ResidentFunction>(::dlsym(RTLD_NEXT, "mincore"));
    const int result = next(address, length, resident);
    if (result == 0 && settings().cached >= 0) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        for (std::size_t k = 0; k < (length + page - 1) / page; ++k) {
            resident[k] = settings().cached == 1 ? 1 : 0;
        }
    }
    return result;
}

int getrusage(__rusage_who_t who, struct rusage* usage)
{
    using UsageFunction = int (*)(__rusage_who_t, struct rusage*);
    static const auto next = reinterpret_cast<UsageFunction>(::dlsym(RTLD_NEXT, "getrusage"));
    const int result = next(who, usage);
    if (result == 0 && settings().few_faults) {
        usage->ru_minflt = 0;
    }
    if (result == 0 && settings().probe_faults != nullptr && who == RUSAGE_THREAD) {
        // The Kth number of the list, for the second look of the Kth pair.
        static std::atomic<long> looks{0};
        const long look = looks++;
        long faults = 0;
        if (look % 2 == 1) {
            const char* at = settings().probe_faults;
            for (long k = 0; k < look / 2 && at != nullptr; ++k) {
                at = std::strchr(at, ',');
                at = at == nullptr ? nullptr : at + 1;
            }
            faults = at == nullptr ? 0 : std::atol(at);
        }
        usage->ru_minflt = static_cast<decltype(usage->ru_minflt)>(1000 + faults);
    }
    return result;
}

}  // extern "C"
