// Helpers the tests share: a temporary folder and running the real program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace duoscan::testing {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes a file below the folder and returns its full path.
    std::string write(std::string_view name, std::string_view content) const;

    // Makes an empty file at a full path.
    static void touch(const std::string& path);

private:
    std::string path_;
};

std::string read_file(const std::string& path);

// The verdict line the program prints for `count` occurrences in the input
// it calls `name`.
std::string verdict(const std::string& name, std::uint64_t count);

// The verdict lines the program prints for inputs with these counts, in
// this order, and the exit status they leave: 3 when one was not found,
// else 1 when one was odd, else 0.
struct Verdicts {
    std::string out;
    bool any_odd = false;
    bool any_not_found = false;

    void add(const std::string& name, std::uint64_t count);
    int status() const;
};

// Files by name, with their contents: a map, so that they come in the order
// of their names' bytes, as the program lists a folder.
using Files = std::map<std::string, std::string>;

// Writes the files below the folder.
void write_files(const TempDir& dir, const Files& files);

// The verdicts the program gives the files for the string, counted here.
Verdicts verdicts_of(const Files& files, std::string_view needle);

// The usage screen as the program shows it under this name, with this
// build tag and the project's version, from the golden file
// tests/usage.txt that every suite uses.
std::string usage_screen(const std::string& name, const std::string& tag = "-posix");

// A listening Unix socket at a path: found by a search, but not opened.
class UnixSocket {
public:
    explicit UnixSocket(const std::string& path);
    ~UnixSocket();
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

private:
    int fd_ = -1;
};

struct Stdin {
    enum class Kind { NONE, FILE, PIPE, TERMINAL };
    Kind kind = Kind::NONE;    // NONE: /dev/null
    std::string file;          // FILE: opened as standard input
    std::string data;          // PIPE: written into a pipe...
    std::size_t piece = 0;     // ...in pieces of this size (0: all at once)
    int pause_ms = 0;          // ...with this pause between them
    bool nonblocking = false;  // ...whose reading end the parent made non-blocking
                               // TERMINAL: `data` (lines, each with its line
                               // end) typed on a pseudo-terminal, then the
                               // end-of-file key once
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;    // the exit status, or -1 when killed by a signal
    int signal = 0;     // the signal that killed it, if one did
    long peak_kib = 0;  // the most memory it held resident at once
    // TERMINAL: the program began another read of the terminal after a read
    // for each typed line and one for the end-of-file key, and got the key
    // a second time.
    bool asked_again = false;
    // The program had not ended within RUN_SECONDS and was killed.
    bool timed_out = false;
};

struct RunOptions {
    Stdin in;
    std::string directory;  // working directory; empty: the tests' own
    std::string argv0;      // empty: the executable's path
    // The processors the program runs on: its affinity is narrowed to the
    // first this many the test has, and from two on, where the fault
    // library can be loaded, it shows the program this many
    // (DUOSCAN_SHIM_PROCESSORS) and no quota (unless the test gave a
    // DUOSCAN_SHIM_CGROUP_ROOT of its own), so that helpers
    // start as on such a machine also on one processor or under a quota.
    // 0: the machine as it is.
    int processors = 0;
    enum class Out { FILE, CLOSED, FULL, READER_GONE, NONBLOCKING_PIPE, PIPE };
    Out out = Out::FILE;  // FILE: captured; else closed, /dev/full, or a pipe nobody reads
    // FILE: a file of the test's that standard output appends to, as `>>`
    // makes it, and that the result's `out` then holds whole; empty: one
    // of the run's own.
    std::string out_file;
    // NONBLOCKING_PIPE: captured through a pipe whose writing end the parent
    // made non-blocking, and which the test starts reading after `late_ms`
    // (and after while_running), then in pieces of 4 KiB with `pause_ms`
    // between them. PIPE: the same through a pipe left blocking.
    int late_ms = 0;
    int pause_ms = 0;
    // Called in the parent with the child's process number once the child
    // runs and its standard input is fed, before waiting for it to end.
    std::function<void(int child)> while_running;
    // More of the environment, as NAME=value, and limits set before the
    // program starts (setrlimit's resource and its soft and hard limit).
    std::vector<std::string> environment;
    std::vector<std::pair<int, unsigned long>> limits;
    // Signals the program starts with blocked, blocked and pending, and
    // with their action set to ignore, as a parent may leave them across
    // exec. SIGHUP, SIGINT and SIGTERM start with their default action
    // otherwise, as from an interactive shell, whatever the tests' own.
    std::vector<int> blocked_signals;
    std::vector<int> pending_signals;
    std::vector<int> ignored_signals;
    // A control group (its folder) the program starts in; empty: the tests'.
    std::string control_group;
};

// How long a run of the program may take before it is killed and the test
// fails: far more than any run of the tests takes, also under valgrind.
constexpr int RUN_SECONDS = 120;

// How long a test waits for an event of the program's (a marker, a FIFO
// opened, every thread blocked) before it fails and says what it waited for.
constexpr int EVENT_SECONDS = 20;

// The processors a test runs the program on where it wants many: the most
// threads the program starts for files.
constexpr int MANY = 8;

// The processors this test process may run on (its affinity).
int processors_here();

// The environment that loads tests/fault_shim.cpp into the program with
// these settings of its own (DUOSCAN_SHIM_...=value). Empty when the
// program runs under a wrapper or a sanitizer, which bring allocators of
// their own: then there is no shim, and the caller skips.
std::vector<std::string> with_shim(const std::vector<std::string>& settings);

// A marker the fault library makes or waits for beside the file at `path`
// (whose last name is NAME): .NAME.WHAT, such as .NAME.closed once the
// program has closed it (DUOSCAN_SHIM_MARK_CLOSE). The dot first keeps it
// out of every wildcard the tests give the program.
std::string marker_beside(const std::string& path, const std::string& what);

// The fault library's setting that holds every thread the program starts
// until there is something at `go` (DUOSCAN_SHIM_STARTS_WAIT). A test that
// holds a read or a close and holds the run at a FIFO gate makes `go` once
// the program has opened the gate: a helper that looked at the gate first
// would have the main thread count ahead while it waits, and so perhaps
// meet the held call itself, where the test means a helper to.
std::string starts_wait_for(const std::string& go);

// Whether the fault library can be loaded into the program here.
bool shim_available();

// Waits until there is something at the path, for at most `seconds`;
// whether there is.
bool wait_for_path(const std::string& path, int seconds = EVENT_SECONDS);

// Opens the FIFO at `path` for writing once the program has opened it for
// reading, waiting at most `seconds`; -1 if it never did.
int open_fifo_writer(const std::string& path, int seconds = EVENT_SECONDS);

// Waits until every thread of the process is blocked in a system call that
// waits for an event: none running, none in a sleep or a futex wait with a
// timeout. Empty when all are, else what the last look found of one that
// was not.
std::string wait_until_all_blocked(int process, int seconds = EVENT_SECONDS);

// Waits until a thread of the process is inside a read of descriptor `fd`;
// whether one came to be.
bool wait_until_reading(int process, int fd, int seconds = EVENT_SECONDS);

// Whether this system lets the tests see the system call a child waits in
// and the reads it made (/proc/PID/task/TID/syscall and /proc/PID/io,
// which a ptrace policy or a kernel without I/O accounting may withhold).
bool process_details_visible();

// The processor time a live process has used so far, in seconds; -1 where
// it cannot be read.
double processor_seconds_of(int process);

// Waits until the pipe or FIFO whose writing end is `writer` has no reader
// left; whether that came to be.
bool wait_until_no_reader(int writer, int seconds = EVENT_SECONDS);

// Waits until the process has ended (a zombie its parent has not yet
// waited for); whether it did.
bool wait_until_ended(int process, int seconds = EVENT_SECONDS);

// Runs the program built with the tests with these arguments. When the
// environment names a wrapper in DUOSCAN_TEST_WRAPPER (such as
// "valgrind --error-exitcode=99 -q"), the program runs under it.
RunResult run_duoscan(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Whether an output is the one wanted, line for line. Where it is not, the
// message names the first line that differs and how many do, rather than
// showing both outputs whole (thousands of verdicts, for many files).
::testing::AssertionResult same_output(const std::string& got, const std::string& wanted);

// run_duoscan, expecting standard error to stay empty: the program writes to
// it only when its output could not be written.
RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs the program on one processor and on many (MANY, where the options
// name no number), and expects the same.
RunResult same_on_one_and_many(const std::vector<std::string>& args, const RunOptions& options);

// Many small files and, among them, one large enough to be counted in parts
// (with a string that cannot overlap itself, so that it is), in a folder of
// their own: what the tests of failing resources run on. `expected` is what
// the program gives them, counted here (status 1).
struct ManyFiles {
    TempDir dir;
    RunOptions here;
    std::vector<std::string> args = {"Hello again", "*"};
    Files files;
    std::string expected;

    explicit ManyFiles(int count = 300);
};

// A folder of few small files, many small ones and a large one.
struct FewManyLarge {
    TempDir dir;
    FewManyLarge();
};

// The lines of the thread log, one byte a thread started.
int threads_started(const std::string& log);

}  // namespace duoscan::testing
