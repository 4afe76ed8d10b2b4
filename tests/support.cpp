/*
 * Runs the program under test as a child process and gives tests what they need around it:
 * temporary files, expected verdicts, sockets, terminals and ways to watch a process. run goes
 * through run_duoscan, which prepares the streams, forks, feeds the input, collects the output and
 * reaps the child; environment_of and with_shim decide beforehand whether the fault library is
 * preloaded. Expected output comes from naive_count by way of Verdicts, so it does not depend on
 * the program's own search. The timed waits share poll_until and look at /proc, wait4, poll or the
 * file system. A helper that inspects a child works only until that child has been reaped.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "seeds.h"

namespace duoscan::testing {

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the six X's, so it needs a buffer of its own to change;
    // afterwards the string holds the real folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "duoscan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Make everything removable again, whatever a test took away.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        // The iterator goes down into a folder only when it is advanced, after this body has run,
        // so a folder without rights is opened up before its contents are listed. Rights are added
        // to those already there, not put in their place.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

// Replaces the content of a file that already exists. A name with a folder in it works only if
// that folder is there, since opening a stream makes none. The whole path is returned, ready to be
// passed to the program.
std::string TempDir::write(std::string_view name, std::string_view content) const
{
    std::string full = path_ + "/" + std::string{name};
    std::ofstream file(full, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + full);
    }
    return full;
}

// Takes a whole path, not a name inside the folder as write does. Opening for output truncates, so
// a file that already has content is emptied.
void TempDir::touch(const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot make " + path);
    }
}

// A file that is missing or cannot be opened gives an empty string, not an error. The /proc
// readers below depend on this, because a thread may vanish between being listed and being read.
// Reading to the end of the stream also suits /proc files, whose size is reported as zero.
std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string verdict(const std::string& name, std::uint64_t count)
{
    // Zero is even, so it has to be caught before the parity test. A count of 3 is reported as
    // odd, and 4 as even with 2 pairs.
    if (count == 0) {
        return name + ": search string not found\n";
    }
    if (count % 2 == 1) {
        return name + ": odd number of search strings: " + std::to_string(count) + "\n";
    }
    return name + ": ok, even number of search strings: " + std::to_string(count) + " (" +
           std::to_string(count / 2) + " pairs)\n";
}

// Lines are appended in the order of the calls, which must therefore be the order in which the
// program reports its files. The two flags stay set once raised.
void Verdicts::add(const std::string& name, std::uint64_t count)
{
    out += verdict(name, count);
    any_odd = any_odd || count % 2 == 1;
    any_not_found = any_not_found || count == 0;
}

// A file without a match outranks an odd one: counts 3 and 0 give 3, counts 3 and 2 give 1, and
// counts 2 and 4 give 0. With nothing added the status is 0.
int Verdicts::status() const { return any_not_found ? 3 : any_odd ? 1 : 0; }

void write_files(const TempDir& dir, const Files& files)
{
    for (const auto& [name, data] : files) {
        dir.write(name, data);
    }
}

// The verdicts follow the iteration order of `files`. The needle needs at least one byte, because
// naive_count moves on by the needle's length after each match.
Verdicts verdicts_of(const Files& files, std::string_view needle)
{
    Verdicts expected;
    for (const auto& [name, data] : files) {
        expected.add(name, naive_count(needle, data));
    }
    return expected;
}

std::string usage_screen(const std::string& name, const std::string& tag)
{
    std::string screen = read_file(DUOSCAN_SOURCE_DIR "/tests/usage.txt");
    const std::string version = DUOSCAN_VERSION;
    for (const auto& [placeholder, value] :
         {std::pair{"{NAME}", name}, std::pair{"{TAG}", tag}, std::pair{"{VERSION}", version}}) {
        const std::string_view key = placeholder;
        // The search goes on behind the inserted value, so a value that contains its own
        // placeholder is not expanded again.
        for (std::size_t at = screen.find(key); at != std::string::npos;
             at = screen.find(key, at + value.size())) {
            screen.replace(at, key.size(), value);
        }
    }
    // The golden file ends as MS-DOS and Windows end the screen; POSIX adds
    // a line end, so that the shell's prompt starts on a line of its own.
    if (tag == "-posix") {
        screen += '\n';
    }
    return screen;
}

UnixSocket::UnixSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero byte. On Linux sun_path has 108 bytes, so 107
    // characters is the longest path accepted. The copy below adds no zero itself; it comes from
    // the address having been zeroed.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0) {
        throw std::runtime_error("cannot make a socket at " + path);
    }
}

// Closing the descriptor leaves the socket's file in place; it goes when its folder is removed.
UnixSocket::~UnixSocket() { ::close(fd_); }

namespace {

// A pseudo-terminal in canonical mode: the program on its other side reads
// one typed line per read, and nothing once the end-of-file key is typed at
// the start of a line.
struct Terminal {
    // Stays -1 when a run uses no terminal; run_duoscan tests this to know whether there is one to
    // close.
    int master = -1;
    std::string slave;
};

Terminal open_terminal()
{
    Terminal t;
    t.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other side cannot be opened until it has been granted and unlocked. O_NOCTTY keeps the
    // terminal from becoming the test's own controlling one.
    if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // ptsname returns a buffer that its next call may overwrite, so the name is copied at once.
    t.slave = ::ptsname(t.master);
    return t;
}

// Narrows this process's affinity to the first `count` processors it has.
bool keep_processors(int count)
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return false;
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    // Walks the allowed set, not the numbers from 0, because the allowed processors may have gaps:
    // 2 out of {1, 3, 5} keeps {1, 3}. If there are fewer than `count`, the ones there are kept
    // and the call still succeeds.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    return ::sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// Looks again and again, every millisecond, until `done` says yes or
// `seconds` have passed; whether it said yes.
bool poll_until(const std::function<bool()>& done, int seconds)
{
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    // `done` is asked before the time is checked, so it runs at least once even with 0 seconds,
    // and once more after the last sleep.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits up to `seconds` for the child; true when it ended.
bool wait_for(pid_t child, int& wait_status, int seconds, rusage* usage = nullptr)
{
    // With WNOHANG wait4 returns 0 while the child still runs. A true result means the child has
    // been reaped: its number must not be waited for again and its /proc folder is gone.
    return poll_until([&] { return ::wait4(child, &wait_status, WNOHANG, usage) == child; },
                      seconds);
}

// The fields of a process's or thread's stat file after its name (which
// may hold blanks and parentheses): the state first, user time the 12th
// and system time the 13th. None where the file is gone.
std::vector<std::string> stat_fields(const std::string& stat_path)
{
    const std::string stat = read_file(stat_path);
    // The last parenthesis is the one that closes the name, as the fields behind it hold none.
    // From "12 (a) b) S 1" the fields are "S" and "1".
    const std::size_t name_end = stat.rfind(')');
    std::vector<std::string> fields;
    if (name_end == std::string::npos) {
        return fields;
    }
    std::istringstream after(stat.substr(name_end + 1));
    for (std::string field; after >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// The state letter of a process or thread ('?' if gone).
char state_of(const std::string& stat_path)
{
    const std::vector<std::string> fields = stat_fields(stat_path);
    return fields.empty() ? '?' : fields[0][0];
}

// The system call a thread is inside and its arguments, from its syscall
// file ("NUMBER ARGUMENT..."); number -1 while it runs ("running") or where
// the file cannot be read.
struct SystemCall {
    // Stays -1 unless system_call_of finds a plain number, so callers can test for a negative
    // value to see that the thread is not inside a known call.
    long number = -1;
    std::vector<unsigned long> arguments;
};

SystemCall system_call_of(const std::string& thread)
{
    std::istringstream fields(read_file(thread + "/syscall"));
    std::string number;
    fields >> number;
    SystemCall call;
    // The file may also start with "-1", for a thread that is blocked outside a system call. The
    // minus sign fails this test just as the letters of "running" do, and the number stays -1.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return call;
    }
    call.number = std::stol(number);
    for (std::string argument; fields >> argument;) {
        // The call number is decimal but the values after it are hexadecimal with a 0x prefix,
        // which base 16 accepts. The stack pointer and program counter, which end the line, land
        // in the list too, behind the real arguments.
        call.arguments.push_back(std::stoul(argument, nullptr, 16));
    }
    return call;
}

// Whether a thread in this call waits for a time it chose rather than only
// for an event: a sleep, or a futex wait with a timeout (its fourth
// argument).
bool timed_wait(const SystemCall& call)
{
    const long n = call.number;
    bool futex = n == SYS_futex;
#ifdef SYS_futex_time64
    // The time64 calls exist only on 32-bit platforms, hence the checks for their names.
    futex = futex || n == SYS_futex_time64;
#endif
    bool sleep = n == SYS_nanosleep || n == SYS_clock_nanosleep;
#ifdef SYS_clock_nanosleep_time64
    sleep = sleep || n == SYS_clock_nanosleep_time64;
#endif
    // Argument 3 is the address of the timeout. Zero there means a futex wait without a limit,
    // which only an event can end, so it does not count as timed.
    return sleep || (futex && call.arguments.size() > 3 && call.arguments[3] != 0);
}

// The threads of a process, as the folders of /proc that describe them.
std::vector<std::string> threads_of(int process)
{
    // For a process that is gone the iterator reports through `error` and starts at its end, so
    // the list is empty.
    std::vector<std::string> threads;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        threads.push_back(entry.path().string());
    }
    return threads;
}

// The fault library's path as LD_PRELOAD can name it: a blank or a colon
// would split it in two there, so such a path is named by a link without
// either, made once and removed as the tests end. Empty if none can be made.
const std::string& preloadable_shim()
{
    struct Link {
        std::string folder;
        std::string path = DUOSCAN_FAULT_SHIM;
        Link()
        {
            if (path.find_first_of(" \t:") == std::string::npos) {
                return;
            }
            // The temporary folder may have a blank or colon in its own path, and then a link
            // inside it would be no better than the library's path.
            std::string folder_pattern = std::filesystem::temp_directory_path().string();
            if (folder_pattern.find_first_of(" \t:") != std::string::npos) {
                folder_pattern = "/tmp";
            }
            std::string pattern = folder_pattern + "/duoscan-shim-XXXXXX";
            // An empty path is how failure is passed on: with_shim then returns an empty list and
            // the tests see the library as not available.
            if (::mkdtemp(pattern.data()) == nullptr) {
                path.clear();
                return;
            }
            folder = pattern;
            path = folder + "/fault_shim.so";
            // `folder` stays set when the link fails, so the destructor still removes the folder.
            // Removing it deletes the link, not the library it points to.
            if (::symlink(DUOSCAN_FAULT_SHIM, path.c_str()) != 0) {
                path.clear();
            }
        }
        ~Link()
        {
            // A forked child leaves by exec or _exit, neither of which runs the destructors of
            // statics, so the link stays until the test process itself ends.
            if (!folder.empty()) {
                std::filesystem::remove_all(folder);
            }
        }
    };
    static const Link link;
    return link.path;
}

}  // namespace

// An empty list means that the library cannot be used in this run: a sanitized build, a wrapper
// around the program, or no usable path. Callers must tell this apart from a list to run with.
std::vector<std::string> with_shim(const std::vector<std::string>& settings)
{
    const char* wrapper = std::getenv("DUOSCAN_TEST_WRAPPER");
    if (DUOSCAN_SANITIZED || (wrapper != nullptr && *wrapper != '\0') ||
        preloadable_shim().empty()) {
        return {};
    }
    std::vector<std::string> environment = {"LD_PRELOAD=" + preloadable_shim()};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

// Puts a hidden name into the same folder: "/t/a.txt" with "open" gives "/t/.a.txt.open". Without
// a slash the whole path is the name, so "a.txt" gives ".a.txt.open".
std::string marker_beside(const std::string& path, const std::string& what)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + "." + what;
}

std::string starts_wait_for(const std::string& go) { return "DUOSCAN_SHIM_STARTS_WAIT=" + go; }

// A usable library yields at least the LD_PRELOAD entry, even without settings, so an empty list
// can only mean it is not available.
bool shim_available() { return !with_shim({}).empty(); }

int processors_here()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the processors this process may run on, not those installed, and takes 1 if the
    // system will not say.
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

bool wait_for_path(const std::string& path, int seconds)
{
    return poll_until([&] { return std::filesystem::exists(path); }, seconds);
}

int open_fifo_writer(const std::string& path, int seconds)
{
    // Opening a FIFO to write without waiting fails while it has no reader.
    int writer = -1;
    // An open that waits could hang for good if the program never opened its side, so short
    // attempts are repeated until one succeeds or the time is up.
    poll_until(
        [&] {
            writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        seconds);
    // O_NONBLOCK was needed only for the open. Clearing it makes later writes wait for room in the
    // FIFO. The caller gets a descriptor to close, or -1 on a timeout or failure.
    if (writer >= 0 && ::fcntl(writer, F_SETFL, 0) != 0) {
        ::close(writer);
        return -1;
    }
    return writer;
}

std::string wait_until_all_blocked(int process, int seconds)
{
    // Holds what the latest look found in the way. It is cleared at the start of each look, so the
    // result is empty on success and names the obstacle after a timeout.
    std::string running;
    poll_until(
        [&] {
            running.clear();
            const std::vector<std::string> threads = threads_of(process);
            if (threads.empty()) {
                running = "no threads: the program has ended";
            }
            for (const std::string& thread : threads) {
                const char state = state_of(thread + "/stat");
                const SystemCall call = system_call_of(thread);
                // State S alone is not enough: a thread that sleeps for a set time would wake by
                // itself, so it does not count as blocked. The first thread that fails ends this
                // look.
                if (state != 'S' || call.number < 0 || timed_wait(call)) {
                    running = thread + " in state " + state + ", system call " +
                              std::to_string(call.number) + (timed_wait(call) ? ", timed" : "");
                    return false;
                }
            }
            return running.empty();
        },
        seconds);
    return running;
}

namespace {

// Whether a thread of the process waits inside a read of descriptor `fd`.
bool reading_now(int process, int fd)
{
    for (const std::string& thread : threads_of(process)) {
        const SystemCall call = system_call_of(thread);
        // The descriptor is the number in the watched process, not in the test. State S is asked
        // for as well, so that a thread passing through a read without waiting does not count.
        if (call.number == SYS_read && !call.arguments.empty() &&
            call.arguments[0] == static_cast<unsigned long>(fd) &&
            state_of(thread + "/stat") == 'S') {
            return true;
        }
    }
    return false;
}

// How many reads the process has finished, of any descriptor.
long reads_of(int process)
{
    // The file is made of pairs such as "syscr: 42", so name and value are read in turn. The
    // result is -1 if the file is gone or may not be read.
    std::istringstream io(read_file("/proc/" + std::to_string(process) + "/io"));
    for (std::string name; io >> name;) {
        long value = 0;
        io >> value;
        if (name == "syscr:") {
            return value;
        }
    }
    return -1;
}

}  // namespace

bool process_details_visible()
{
    // The probe forks a child and may wait for it, so its answer is found once and kept for the
    // later calls.
    static const bool visible = [] {
        // A child that waits in a read of a pipe that never gets a byte.
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            char byte;
            ::close(fds[1]);
            ::_exit(::read(fds[0], &byte, 1) == 1 ? 0 : 1);
        }
        ::close(fds[0]);
        // fds[0] is closed on this side by now, but its number is still the child's descriptor,
        // and the number is what reading_now compares.
        const bool seen = child > 0 &&
                          poll_until([&] { return reading_now(child, fds[0]); }, EVENT_SECONDS) &&
                          reads_of(child) >= 0;
        ::close(fds[1]);
        int status = 0;
        // Closing the last write end ends the child's read without a byte. The child then exits,
        // and this wait returns and clears it away.
        if (child > 0) {
            ::waitpid(child, &status, 0);
        }
        return seen;
    }();
    return visible;
}

double processor_seconds_of(int process)
{
    const std::vector<std::string> fields =
        stat_fields("/proc/" + std::to_string(process) + "/stat");
    // A process that has been reaped has no fields left, which gives -1. One that has ended but is
    // not yet reaped can still be asked.
    if (fields.size() < 13) {
        return -1;
    }
    // Indexes 11 and 12 count from the state at 0. With 100 ticks a second, 150 user and 50 system
    // ticks make 2.0 seconds.
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool wait_until_reading(int process, int fd, int seconds)
{
    return poll_until([&] { return reading_now(process, fd); }, seconds);
}

bool wait_until_no_reader(int writer, int seconds)
{
    return poll_until(
        [&] {
            // The write end of a pipe reports POLLERR once its last read end is closed. The test
            // must hold no read end itself, or this waits until the time is up.
            pollfd look{writer, POLLOUT, 0};
            return ::poll(&look, 1, 0) == 1 && (look.revents & POLLERR) != 0;
        },
        seconds);
}

bool wait_until_ended(int process, int seconds)
{
    const std::string stat = "/proc/" + std::to_string(process) + "/stat";
    // Z is a process that has ended but has not been waited for, so the exit status is still there
    // for run_duoscan to collect. One already reaped shows '?' and this waits out its time.
    return poll_until([&] { return state_of(stat) == 'Z'; }, seconds);
}

::testing::AssertionResult same_output(const std::string& got, const std::string& wanted)
{
    if (got == wanted) {
        return ::testing::AssertionSuccess();
    }
    auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        for (std::size_t at = 0; at < text.size();) {
            // A last line without a line end has no '\n' to find; the minimum then stops at the
            // end of the text. Lines keep their '\n', so a missing final line end counts as a
            // difference.
            const std::size_t end = std::min(text.find('\n', at), text.size());
            all.push_back(text.substr(at, end + 1 - at));
            at = end + 1;
        }
        return all;
    };
    const std::vector<std::string> have = lines(got);
    const std::vector<std::string> want = lines(wanted);
    std::size_t first = 0;
    while (first < have.size() && first < want.size() && have[first] == want[first]) {
        ++first;
    }
    // Starts with the surplus lines of the longer text and adds the positions that differ. With 3
    // lines against 5 and one mismatch among the first 3, the result is 3.
    std::size_t differing = std::max(have.size(), want.size()) - std::min(have.size(), want.size());
    for (std::size_t k = 0; k < std::min(have.size(), want.size()); ++k) {
        differing += have[k] != want[k] ? 1 : 0;
    }
    auto shown = [](const std::vector<std::string>& all, std::size_t k) {
        // The first difference can lie just past the end of the shorter text, which has no line to
        // quote there.
        if (k >= all.size()) {
            return std::string("(no line)");
        }
        const std::string& line = all[k];
        std::string quoted(1, '"');
        quoted.append(line, 0, line.size() - (line.back() == '\n' ? 1 : 0));
        quoted += '"';
        return quoted;
    };
    return ::testing::AssertionFailure()
           << differing << " of " << want.size() << " lines differ (" << have.size()
           << " lines printed); the first is line " << first + 1 << ": wanted "
           << shown(want, first) << ", got " << shown(have, first);
}

// The check on standard error does not stop the test, so the caller still gets the result. Tests
// that expect messages there call run_duoscan directly.
RunResult run(const std::vector<std::string>& arguments, const RunOptions& options)
{
    RunResult result = run_duoscan(arguments, options);
    EXPECT_EQ(result.err, "") << "standard error must stay empty";
    return result;
}

namespace {

// The environment of a run: the test's own, and where the test wants the
// program on several processors, the fault library to show them and no
// quota: the control group files are looked for in `nowhere`, a folder
// that does not exist.
std::vector<std::string> environment_of(const RunOptions& options, const std::string& nowhere)
{
    std::vector<std::string> environment = options.environment;
    // Below two processors the affinity set in the child is enough. Without the library the
    // environment stays as the test gave it.
    if (options.processors < 2 || !shim_available()) {
        return environment;
    }
    auto has = [&](std::string_view name) {
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& v) { return v.starts_with(name); });
    };
    // A test that already names a library keeps its own entry. Otherwise with_shim puts LD_PRELOAD
    // in front of the settings. The '=' in the names keeps a longer variable name from matching.
    if (!has("LD_PRELOAD=")) {
        environment = with_shim(environment);
    }
    environment.push_back("DUOSCAN_SHIM_PROCESSORS=" + std::to_string(options.processors));
    if (!has("DUOSCAN_SHIM_CGROUP_ROOT=")) {
        environment.push_back("DUOSCAN_SHIM_CGROUP_ROOT=" + nowhere);
    }
    return environment;
}

}  // namespace

// The input is written before while_running is called, and an output pipe is read only after that.
// What the child needs from the heap, such as argv and the environment, is built before the fork.
// SIGPIPE stays ignored across exec, so unless the program changes that, its writes to a pipe
// without a reader fail with EPIPE instead of killing it.
RunResult run_duoscan(const std::vector<std::string>& arguments, const RunOptions& options)
{
    // A program that ends early must not kill the test that feeds its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir capture;
    const std::string out_path = capture.path() + "/out";
    const std::string err_path = capture.path() + "/err";

    int pipe_fds[2] = {-1, -1};
    if (options.in.kind == Stdin::Kind::PIPE && ::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The flag goes on the read end, which the child inherits, so the program's reads do not wait
    // while the test's writes still do. It needs input of kind PIPE, as otherwise there is no
    // descriptor to set it on.
    if (options.in.nonblocking && ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK) != 0) {
        throw std::runtime_error("fcntl failed");
    }
    Terminal terminal;
    if (options.in.kind == Stdin::Kind::TERMINAL) {
        terminal = open_terminal();
    }
    int gone_fds[2] = {-1, -1};
    if (options.out == RunOptions::Out::READER_GONE) {
        if (::pipe(gone_fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        ::close(gone_fds[0]);
    }
    int out_fds[2] = {-1, -1};
    const bool piped_out =
        options.out == RunOptions::Out::NONBLOCKING_PIPE || options.out == RunOptions::Out::PIPE;
    // Only the write end is made nonblocking; the read loop further down relies on its own end
    // waiting for data.
    if (piped_out && (::pipe(out_fds) != 0 || (options.out == RunOptions::Out::NONBLOCKING_PIPE &&
                                               ::fcntl(out_fds[1], F_SETFL, O_NONBLOCK) != 0))) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> words;
    const char* wrapper = std::getenv("DUOSCAN_TEST_WRAPPER");
    std::string program = DUOSCAN_EXECUTABLE;
    if (wrapper != nullptr && *wrapper != '\0') {
        std::istringstream split(wrapper);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        // With a wrapper, its first word is what gets executed and the real program becomes one of
        // its arguments; argv0 has no effect then.
        words.push_back(DUOSCAN_EXECUTABLE);
        program = words.front();
    } else {
        // Only argv[0] changes here. `program` still holds the real path, so a test can see how
        // the program behaves under another name.
        words.push_back(options.argv0.empty() ? std::string{DUOSCAN_EXECUTABLE} : options.argv0);
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        // These pointers lead into `words`, which must not be changed between here and the exec.
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_of(options, capture.path() + "/nowhere");

    pid_t child = ::fork();
    if (child == 0) {
        // From here to the exec the child leaves only by _exit, so it does not run the test's exit
        // handlers or destructors. Status 126 means that this setup failed, 127 that the program
        // could not be started.
        int in = -1;
        switch (options.in.kind) {
        case Stdin::Kind::NONE:
            in = ::open("/dev/null", O_RDONLY);
            break;
        case Stdin::Kind::FILE:
            in = ::open(options.in.file.c_str(), O_RDONLY);
            break;
        case Stdin::Kind::PIPE:
            in = pipe_fds[0];
            ::close(pipe_fds[1]);
            break;
        case Stdin::Kind::TERMINAL:
            // A session of its own, with the terminal as its controlling one.
            ::setsid();
            ::close(terminal.master);
            in = ::open(terminal.slave.c_str(), O_RDWR);
            break;
        }
        int out = -1;
        switch (options.out) {
        case RunOptions::Out::FILE:
            // A file named by the test is appended to and keeps what it had, so result.out later
            // includes that earlier content too. The private capture file starts empty.
            out = options.out_file.empty()
                      ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                      : ::open(options.out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            break;
        case RunOptions::Out::CLOSED:
            out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        // Writes to /dev/full fail as on a disk without space.
        case RunOptions::Out::FULL:
            out = ::open("/dev/full", O_WRONLY);
            break;
        case RunOptions::Out::READER_GONE:
            out = gone_fds[1];
            break;
        case RunOptions::Out::NONBLOCKING_PIPE:
        case RunOptions::Out::PIPE:
            out = out_fds[1];
            break;
        }
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // Nothing else of the test's: the program starts with the three
        // streams alone, as from a shell.
        ::close_range(3, ~0u, 0);
        // Comes after the descriptors above 2 are closed, so 1 is now the lowest free number and
        // the next file opened takes it.
        if (options.out == RunOptions::Out::CLOSED) {
            ::close(1);
        }
        // The streams are open already, so relative paths for the input and output files count
        // from the test's folder, not from this one.
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
            ::_exit(126);
        }
        if (options.processors > 0 && !keep_processors(options.processors)) {
            ::_exit(126);
        }
        // putenv keeps the pointer instead of copying, so `environment` has to live until the
        // exec. Being set only now, LD_PRELOAD affects the program and not the test.
        for (std::string& variable : environment) {
            ::putenv(variable.data());
        }
        // Soft and hard limit are the same, so an ordinary program cannot raise them again. They
        // come after the streams are open, so a tight limit on files does not get in the way of
        // that.
        for (const auto& [resource, limit] : options.limits) {
            const rlimit both{limit, limit};
            if (::setrlimit(resource, &both) != 0) {
                ::_exit(126);
            }
        }
        // The child moves itself into the group before the exec, so the group's limits hold from
        // the program's first instruction.
        if (!options.control_group.empty()) {
            const std::string pid = std::to_string(::getpid());
            const int procs = ::open((options.control_group + "/cgroup.procs").c_str(), O_WRONLY);
            if (procs < 0 ||
                ::write(procs, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
                ::_exit(126);
            }
            ::close(procs);
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        // Pending signals are blocked as well: raised below, they would otherwise act on this
        // child at once. The mask and the pending signals both survive the exec, so the program
        // starts with them.
        for (const std::vector<int>* set : {&options.blocked_signals, &options.pending_signals}) {
            for (int signal_number : *set) {
                sigaddset(&blocked, signal_number);
            }
        }
        // Ignored signals stay ignored across an exec, so what the test runner was started with is
        // undone first. The test's own choice follows and wins.
        for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
            std::signal(signal_number, SIG_DFL);
        }
        for (int signal_number : options.ignored_signals) {
            std::signal(signal_number, SIG_IGN);
        }
        if (::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) {
            ::_exit(126);
        }
        for (int signal_number : options.pending_signals) {
            ::raise(signal_number);
        }
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (options.out == RunOptions::Out::READER_GONE) {
        ::close(gone_fds[1]);
    }
    if (options.in.kind == Stdin::Kind::PIPE) {
        ::close(pipe_fds[0]);
        const std::string& data = options.in.data;
        // A piece of 0 means one write of everything. Ten bytes in pieces of 4 go out as 4, 4 and
        // 2. Empty data skips the loop, which could not advance by 0.
        std::size_t piece = options.in.piece == 0 ? data.size() : options.in.piece;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            std::size_t n = std::min(piece, data.size() - at);
            // A program may end without reading its whole input. The read end held here was closed
            // above, so such a write fails instead of waiting, and that is no error.
            if (::write(pipe_fds[1], data.data() + at, n) != static_cast<ssize_t>(n)) {
                break;
            }
            if (options.in.pause_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(options.in.pause_ms));
            }
        }
        ::close(pipe_fds[1]);
    }
    RunResult result;
    int wait_status = 0;
    bool ended = false;
    rusage usage{};
    if (options.in.kind == Stdin::Kind::TERMINAL) {
        // Typed once the program reads the terminal. A terminal hands over
        // a line per read and then nothing for the end-of-file key: a read
        // begun after those is one too many. (Where the system hides a
        // child's calls, the test skips and nothing here is used.)
        if (process_details_visible() && !wait_until_reading(child, 0)) {
            ADD_FAILURE() << "the program never read the terminal";
        }
        // The read now waiting is not finished and so not yet counted. If 5 reads are done and
        // "a\nb\n" is typed, two lines and the end of file bring the count to 8; a further read
        // waiting after that is one too many.
        const long enough =
            reads_of(child) + std::count(options.in.data.begin(), options.in.data.end(), '\n') + 1;
        // This key means end of file only at the start of a line, so the typed data must be empty
        // or end with a line end.
        const char eof = '\x04';
        std::string typed = options.in.data + eof;
        if (::write(terminal.master, typed.data(), typed.size()) !=
            static_cast<ssize_t>(typed.size())) {
            throw std::runtime_error("cannot type on the terminal");
        }
        poll_until(
            [&] {
                // Success here reaps the child, so `ended` must be kept to stop the later code
                // from waiting for it a second time.
                ended = ::wait4(child, &wait_status, WNOHANG, &usage) == child;
                return ended || (reads_of(child) >= enough && reading_now(child, 0));
            },
            EVENT_SECONDS);
        // Reached when the program reads once more, and also when the time runs out. The key is
        // typed again so that a program still waiting for input can finish.
        if (!ended) {
            result.asked_again = true;
            if (::write(terminal.master, &eof, 1) != 1) {
                throw std::runtime_error("cannot type on the terminal");
            }
        }
    }
    // The output pipe has not been read yet, so a program with much to print may be held up in a
    // write. With a terminal the child may already have ended and been reaped.
    if (options.while_running) {
        options.while_running(child);
    }
    std::string piped;  // what came through a pipe
    // The test's copy of the write end is closed first; while it stayed open, the read would not
    // see the end of the output. The delay gives the program time to fill the pipe before anything
    // is taken out.
    if (piped_out) {
        ::close(out_fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(options.late_ms));
        char piece[4096];
        for (ssize_t got; (got = ::read(out_fds[0], piece, sizeof piece)) != 0;) {
            if (got < 0) {
                throw std::runtime_error("read failed");
            }
            piped.append(piece, static_cast<std::size_t>(got));
            // The pause after each piece of up to 4096 bytes plays a slow reader.
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
        }
        ::close(out_fds[0]);
    }
    // A child that outlives the limit is killed and then waited for without a time limit, so that
    // no process is left behind and its usage is still collected.
    if (!ended && !wait_for(child, wait_status, RUN_SECONDS, &usage)) {
        result.timed_out = true;
        ::kill(child, SIGKILL);
        ::wait4(child, &wait_status, 0, &usage);
        ADD_FAILURE() << "the program had not ended after " << RUN_SECONDS << " s and was killed";
    }
    result.peak_kib = usage.ru_maxrss;
    // Closed only once the child has ended, because closing this side hangs up the terminal and
    // would send the program a SIGHUP.
    if (terminal.master >= 0) {
        ::close(terminal.master);
    }
    result.out = piped_out                  ? piped
                 : options.out_file.empty() ? read_file(out_path)
                                            : read_file(options.out_file);
    result.err = read_file(err_path);
    // One of the two tells how the run ended: an exit with 3 gives status 3 and signal 0, a kill
    // by signal 9 gives status -1 and signal 9.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return result;
}

RunResult same_on_one_and_many(const std::vector<std::string>& args, const RunOptions& options)
{
    RunOptions one = options;
    one.processors = 1;
    RunOptions many = options;
    // A count of 0 means that the test did not choose, and MANY is used. The run on one processor
    // is the reference, and the parallel result is returned for further checks. `args` must not be
    // empty, since its first entry labels a failure.
    many.processors = many.processors == 0 ? MANY : many.processors;
    RunResult sequential = run(args, one);
    RunResult parallel = run(args, many);
    EXPECT_TRUE(same_output(parallel.out, sequential.out)) << args[0];
    EXPECT_EQ(parallel.status, sequential.status) << args[0];
    return parallel;
}

ManyFiles::ManyFiles(int count)
{
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        // Even files hold two matches and odd ones a single match, so both verdicts occur. File 4
        // is ".Hello again----Hello again", file 5 is "..-----Hello again". The varying dots and
        // dashes shift where the matches lie.
        files[name] = std::string(i % 3, '.') + (i % 2 == 0 ? "Hello again" : "") +
                      std::string(i, '-') + "Hello again";
    }
    std::string large(9u << 20, '.');
    // One match in each of the 9 MiB, 1000 bytes in, gives 9 matches, an odd count.
    for (std::size_t at = 1000; at + 11 < large.size(); at += 1u << 20) {
        large.replace(at, 11, "Hello again");
    }
    // By name this sorts between f0150 and f0151, so with enough files the large one comes in the
    // midst of small ones.
    files["f0150-large"] = large;
    write_files(dir, files);
    expected = verdicts_of(files, args[0]).out;
    // Running inside the folder lets the program be given the bare names that the expected
    // verdicts use.
    here.directory = dir.path();
}

FewManyLarge::FewManyLarge()
{
    Files files;
    for (const char* name : {"few0", "few1", "few2"}) {
        files.emplace(name, "xx");
    }
    // Starting at 10 gives each of the 40 names two digits, so their order by name is also their
    // order by number.
    for (int i = 10; i < 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "many%d", i);
        files.emplace(name, "x");
    }
    std::string large(12u << 20, 'a');
    // A step of 4093 moves the matches 3 bytes back in each 4096-byte block: offsets 7, 4, 1, then
    // 4094. Over 12 MiB this places 3075 of them, an odd count.
    for (std::size_t at = 7; at < large.size(); at += 4093) {
        large[at] = 'x';
    }
    files["large"] = large;
    write_files(dir, files);
}

// Takes the log as one byte for each thread started, so its length is the count. A log that was
// never made reads as empty and gives 0.
int threads_started(const std::string& log) { return static_cast<int>(read_file(log).size()); }

}  // namespace duoscan::testing
