// The services on Linux, the POSIX system this layer is built for: beside
// POSIX calls it waits on futexes, counts the page faults of one thread
// and asks for the processors of the process's affinity, which are Linux's
// own. There is no raw command tail here: the shell has split the words
// already, and the run driver takes them from argv.
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "dos/cgroup.h"
#include "dos/dos.h"
#include "dos/hosted.h"
#include "dos/wildcard.h"

namespace duoscan::dos {

namespace {

// What the name leads to, links followed: nothing (nothing at all, or a
// directory), or a file, ordinary or not (a FIFO, a device).
std::optional<bool> file_kind(int directory, const char* name)
{
    struct stat status {};
    if (::fstatat(directory, name, &status, 0) != 0 || S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return S_ISREG(status.st_mode);
}

// Every entry of the directory that the pattern matches and that is not a
// directory, sorted by name. A name that begins with a dot is matched only
// by a pattern that begins with one, as a shell would.
std::vector<Listed> list_matches(const std::string& directory, std::string_view pattern)
{
    std::vector<Listed> found;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return found;
    }
    const bool dot_pattern = !pattern.empty() && pattern.front() == '.';
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if ((name.front() == '.' && !dot_pattern) || !wildcard_match(pattern, name)) {
            continue;
        }
        // The entry type saves a look for ordinary files and directories;
        // links and file systems that report no type need one.
        if (entry->d_type == DT_REG) {
            found.push_back({std::string{name}, true});
        } else if (entry->d_type != DT_DIR) {
            if (std::optional<bool> ordinary = file_kind(::dirfd(listing), entry->d_name)) {
                found.push_back({std::string{name}, *ordinary});
            }
        }
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return found;
}

}  // namespace

std::string_view build_tag() { return "-posix"; }

std::string_view usage_screen_end() { return "\n"; }

void write_name(std::string_view name)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t plain = 0;  // the start of the bytes not written yet
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte >= 32 && byte != 127 && byte != '\\') {
            continue;
        }
        write_output(name.substr(plain, at - plain));
        const char escaped[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
        write_output(byte == '\\' ? std::string_view{"\\\\"} : std::string_view{escaped, 4});
        plain = at + 1;
    }
    write_output(name.substr(plain));
}

std::string_view program_path(int argc, char** argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        return {};
    }
    return argv[0];
}

std::optional<std::string> command_tail() { return std::nullopt; }

void prepare_streams()
{
    // A write to a pipe whose reader has gone then fails with EPIPE, and a
    // write past the file-size limit with EFBIG, instead of either killing
    // the process before its status.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// After a read or a write that failed: whether to try it again. A call
// interrupted by a signal is; so is one on a descriptor that another
// process made non-blocking, once it is ready, as a blocking call would
// have waited. Anything else is a failure.
bool try_again(int fd, short ready_for)
{
    if (errno == EINTR) {
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, ready_for, 0};
        return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
    }
    return false;
}

}  // namespace

namespace {

// Writes all `size` bytes to the descriptor: 0, or the error that stopped it.
int write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (try_again(fd, POLLOUT)) {
                continue;
            }
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace

OutputWritten write_standard_output(const char* bytes, std::size_t size)
{
    const int error = write_all(STDOUT_FILENO, bytes, size);
    if (error == 0) {
        return {};
    }
    if (error == EPIPE) {
        return {.outcome = OutputWritten::Outcome::READER_GONE};
    }
    return {.outcome = OutputWritten::Outcome::FAILED, .error = error};
}

std::string_view system_reason(int error) { return std::strerror(error); }

void write_standard_error(const char* bytes, std::size_t size)
{
    write_all(STDERR_FILENO, bytes, size);
}

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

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
            if (try_again(handle, POLLIN)) {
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

std::vector<Listed> list_files(const std::string& argument)
{
    std::size_t prefix = directory_prefix_length(argument);
    std::string_view pattern = std::string_view{argument}.substr(prefix);
    if (has_wildcard(pattern)) {
        return list_matches(prefix == 0 ? std::string{"."} : argument.substr(0, prefix), pattern);
    }
    std::vector<Listed> found;
    if (std::optional<bool> ordinary = file_kind(AT_FDCWD, argument.c_str())) {
        found.push_back({std::string{pattern}, *ordinary});
    }
    return found;
}

namespace {

// The processors the run may use, as its start found them; none where the
// system would not say.
const cpu_set_t& run_affinity()
{
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0) {
            CPU_ZERO(&set);
        }
        return set;
    }();
    return allowed;
}

}  // namespace

// The processors of the affinity, or fewer where the control group's CPU
// quota allows fewer: a container given one processor's worth of time on
// many processors runs best as on one.
std::size_t processor_count()
{
    static const std::size_t count = [] {
        const auto affinity = static_cast<std::size_t>(std::max(1, CPU_COUNT(&run_affinity())));
        return std::min(affinity, quota_processors().value_or(affinity));
    }();
    return count;
}

namespace {

// What a worker needs: the read loop and the kernel, no deep recursion. Far
// below the usual 8 MiB, so that a limit on the address space leaves room
// for the threads.
constexpr std::size_t THREAD_STACK_SIZE = std::size_t{256} << 10;

// A new thread starts away from its creator's processor (start_thread)
// and takes back every processor of the run at once.
void* run_thread(void* task)
{
    if (CPU_COUNT(&run_affinity()) > 0) {
        ::sched_setaffinity(0, sizeof(cpu_set_t), &run_affinity());
    }
    static_cast<ThreadTask*>(task)->run();
    return nullptr;
}

// Thread attributes with the stack every thread gets and, where `away` and
// the run has another processor than the caller's, an affinity without the
// caller's; false when they could not be made.
bool thread_attributes(pthread_attr_t& attributes, bool away)
{
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    ::pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE);
    cpu_set_t elsewhere = run_affinity();
    const int here = ::sched_getcpu();
    if (away && here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &elsewhere)) {
        CPU_CLR(here, &elsewhere);
        if (CPU_COUNT(&elsewhere) > 0) {
            ::pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
        }
    }
    return true;
}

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

long futex(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value)
{
    static_assert(sizeof word == sizeof(std::uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), operation, value,
                     nullptr, nullptr, 0);
}

}  // namespace

std::optional<Thread> start_thread(ThreadTask& task)
{
    // The new thread starts on another processor than this one: on two
    // processors Linux mostly put it beside its creator, where the two took
    // turns (a large file took 30 to 37 ms so, 20 to 22 ms apart). Should
    // the system refuse that affinity (EINVAL), the thread starts without.
    pthread_t thread{};
    auto create = [&](bool away) {
        pthread_attr_t attributes;
        if (!thread_attributes(attributes, away)) {
            return EAGAIN;
        }
        const int result = ::pthread_create(&thread, &attributes, run_thread, &task);
        ::pthread_attr_destroy(&attributes);
        return result;
    };
    int result = create(true);
    if (result == EINVAL) {
        result = create(false);
    }
    if (result != 0) {
        return std::nullopt;
    }
    return static_cast<Thread>(thread);
}

void join_thread(Thread thread) { ::pthread_join(static_cast<pthread_t>(thread), nullptr); }

void detach_thread(Thread thread) { ::pthread_detach(static_cast<pthread_t>(thread)); }

Byte* try_allocate(std::size_t size, std::size_t alignment)
{
    void* memory = nullptr;
    return ::posix_memalign(&memory, alignment, size) == 0 ? static_cast<Byte*>(memory) : nullptr;
}

void release(Byte* memory) { std::free(memory); }

void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    futex(word, FUTEX_WAIT_PRIVATE, seen);
}

void wake_waiters(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT32_MAX); }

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

std::optional<Handle> open_without_waiting(const std::string& name)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

namespace {

std::size_t page_size()
{
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::uint64_t page_faults()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

// The most pages a probe of the file cache maps (8 MiB of 4 KiB pages).
constexpr std::size_t PROBE_PAGES_MAX = 2048;

// Where a thread inside run_guarded goes back to when it faults on a view,
// and whether the thread's mask, as the parent left it, blocks SIGBUS.
thread_local sigjmp_buf* guarded_return = nullptr;
thread_local bool bus_blocked_outside = false;

// Whether the parent left SIGBUS ignored; set once, before the handler is.
std::atomic<bool> bus_ignored_by_parent{false};

void on_bus_error(int signal_number, siginfo_t* info, void*)
{
    // A fault of the thread's own (si_code above 0, not a signal someone
    // sent) inside guarded work ends that work.
    const bool own_fault = info->si_code > 0;
    if (own_fault && guarded_return != nullptr) {
        siglongjmp(*guarded_return, 1);
    }
    // Anything else is what it would have been without this handler: a
    // signal sent is dropped where the parent ignored it or left it
    // blocked (only guarded work unblocks it), and ends the process
    // otherwise. A fault outside guarded work happens again on return,
    // now with the default action.
    if (!own_fault && (bus_ignored_by_parent || bus_blocked_outside)) {
        return;
    }
    ::signal(signal_number, SIG_DFL);
    if (!own_fault) {
        ::raise(signal_number);
    }
}

bool install_bus_handler()
{
    struct sigaction before {};
    if (::sigaction(SIGBUS, nullptr, &before) != 0) {
        return false;
    }
    bus_ignored_by_parent = before.sa_handler == SIG_IGN;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    // Not blocked while handled: the jump out leaves the mask as it was,
    // with no system call to restore it.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

std::optional<View> map_view(Handle handle, std::uint64_t offset, std::size_t length)
{
    const std::uint64_t start = offset - offset % page_size();
    const std::size_t ahead = static_cast<std::size_t>(offset - start);
    if (length > SIZE_MAX - ahead || start > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    void* base =
        ::mmap(nullptr, ahead + length, PROT_READ, MAP_SHARED, handle, static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        return std::nullopt;
    }
    return View{.bytes = static_cast<const Byte*>(base) + ahead,
                .offset = offset,
                .length = length,
                .base = static_cast<const Byte*>(base),
                .mapped = ahead + length};
}

void unmap_view(const View& view) { ::munmap(const_cast<Byte*>(view.base), view.mapped); }

std::optional<CacheProbe> probe_cache(Handle handle, std::uint64_t offset, std::size_t length)
{
    std::optional<View> view = map_view(handle, offset, length);
    if (!view) {
        return std::nullopt;
    }
    unsigned char resident[PROBE_PAGES_MAX];
    const std::size_t pages = (view->mapped + page_size() - 1) / page_size();
    if (pages > sizeof resident ||
        ::mincore(const_cast<Byte*>(view->base), view->mapped, resident) != 0) {
        unmap_view(*view);
        return std::nullopt;
    }
    if (std::any_of(resident, resident + pages,
                    [](unsigned char page) { return (page & 1) == 0; })) {
        unmap_view(*view);
        return CacheProbe{.resident = false};
    }
    const Byte* const bytes = view->base;
    auto touch_pages = [&] {
        for (std::size_t at = 0; at < view->mapped; at += page_size()) {
            static_cast<void>(*static_cast<const volatile Byte*>(bytes + at));
        }
    };
    const std::uint64_t before = page_faults();
    const bool whole = run_guarded(touch_pages);
    const std::uint64_t faults = page_faults() - before;
    unmap_view(*view);
    return whole ? std::optional{CacheProbe{.resident = true, .faults = faults}} : std::nullopt;
}

// Guarded work is never nested: the thread's return point and flag are one.
bool run_guarded(GuardedWork& work)
{
    static const bool installed = install_bus_handler();
    if (!installed) {
        return false;
    }
    // A fault that finds SIGBUS blocked kills the process, handler or not,
    // and a mask is inherited across exec: guarded work runs with it
    // unblocked, and the mask is put back after.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    // The mask is read before SIGBUS is unblocked: a SIGBUS already pending
    // arrives as soon as it is, and must find the flag set.
    sigset_t outside;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &outside) != 0) {
        return false;
    }
    bus_blocked_outside = sigismember(&outside, SIGBUS) == 1;
    if (bus_blocked_outside && ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr) != 0) {
        return false;
    }
    bool whole = false;
    sigjmp_buf back;
    if (sigsetjmp(back, 0) == 0) {
        guarded_return = &back;
        work.run();
        whole = true;
    }
    guarded_return = nullptr;
    if (bus_blocked_outside) {
        ::pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    }
    return whole;
}

}  // namespace duoscan::dos
