// Faults and sizes, end to end: huge and sparse inputs, inputs that vanish or
// turn unreadable after they were found, output that cannot be written,
// special files and odd names. The run must still say the right thing,
// exit with the right status, and never touch its inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "scan/capacities.h"
#include "scan/read_loop.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;
using Args = std::vector<std::string>;

constexpr off_t GiB = off_t{1} << 30;

std::size_t lines_in(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// 40 MiB with an 'x' in every 1,000 bytes, and no zero byte.
std::string mapped_data()
{
    std::string block(999, 'a');
    block += 'x';
    std::string data;
    while (data.size() < (40u << 20)) {
        data += block;
    }
    return data;
}

// Files named `prefix` and a number from 1000 on, each holding "xx": many
// verdict lines of one length, to fill the output's blocks or a pipe.
Files numbered_files(const std::string& prefix, int count)
{
    Files files;
    for (int i = 1000; i < 1000 + count; ++i) {
        files[prefix + std::to_string(i)] = "xx";
    }
    return files;
}

// A file of `size` bytes that takes no room: a hole, with `tail` written at
// its very end.
std::string sparse_file(const TempDir& dir, const std::string& name, off_t size,
                        const std::string& tail)
{
    std::string path = dir.path() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
}

// Reads the file once, so that the file cache holds all of it, holes too.
void cache_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> piece(1u << 20);
    while (::read(fd, piece.data(), piece.size()) > 0) {
    }
    ::close(fd);
}

TEST(Huge, OccurrencesAtTheEndOfAFileOver4GiB)
{
    TempDir dir;
    std::string path = sparse_file(dir, "big", 4 * GiB + 4096, "needle..needle");
    RunResult r = run({"needle", path});
    EXPECT_EQ(r.out, path + ": ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Huge, MoreThan2To32Occurrences)
{
    TempDir dir;
    std::string path = sparse_file(dir, "zeros", 5 * GiB + 1, "\0"s);
    RunResult r = run({"[0]", path});
    EXPECT_EQ(r.out, path + ": odd number of search strings: 5368709121\n");
    EXPECT_EQ(r.status, 1);
    r = run({"[0][0]", path});
    EXPECT_EQ(r.out, path + ": ok, even number of search strings: 2684354560 (1342177280 pairs)\n");
}

// A file that is mostly holes, all of it in the file cache, is mapped in
// windows and views that never grow with the file: what the program holds
// resident stays within what can be mapped at once on that many
// processors, where a view of the whole file would take in every page of
// its holes, and views kept past their last part would pile up.
TEST(Huge, MostlyHolesMapInBoundedViews)
{
    TempDir dir;
    const off_t size = GiB;
    const std::string data = mapped_data().substr(0, 8u << 20);
    std::string path = sparse_file(dir, "holes", size, "x");
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, data.data(), data.size(), size / 2),
                  static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    cache_file(path);  // else its holes are read, not mapped
    // One window on one processor; on more, a view more than there are
    // threads (at most MAX_HELPERS + 1), and room for the rest of the program.
    auto bound_kib = [](int processors) {
        const std::uint64_t threads =
            std::min<std::uint64_t>(scan::MAX_HELPERS + 1, static_cast<std::uint64_t>(processors));
        const std::uint64_t mapped =
            threads == 1 ? scan::MAP_WINDOW : (threads + 1) * scan::VIEW_PARTS * scan::PART_SIZE;
        return static_cast<long>((mapped + (32u << 20)) >> 10);
    };
    for (int processors : {1, 3, MANY}) {
        RunOptions options;
        options.processors = processors;
        options.environment = with_shim({"DUOSCAN_SHIM_FEW_FAULTS=1", "DUOSCAN_SHIM_CACHED=1"});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = run({"x", path}, options);
        EXPECT_EQ(r.out, verdict(path, naive_count("x", data) + 1)) << processors;
        EXPECT_LT(r.peak_kib, bound_kib(processors)) << processors;
    }
}

// The first input is a FIFO: the open blocks until the test has changed the
// next input, then the run goes on to it. On one processor, so that nothing
// is read ahead (the parallel walk is tested in parallel_walk_test.cpp).
RunResult run_changing_second(TempDir& dir, const std::function<void()>& change)
{
    const std::string fifo = dir.path() + "/a.txt";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.write("b.txt", "xx");
    RunOptions options;
    options.directory = dir.path();
    options.processors = 1;
    options.while_running = [&](int) {
        int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for the program's open
        change();
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    return run({"x", "*.txt"}, options);
}

TEST(Faults, InputVanishesAfterItWasFound)
{
    TempDir dir;
    RunResult r = run_changing_second(dir, [&] { std::remove((dir.path() + "/b.txt").c_str()); });
    EXPECT_EQ(r.out, "a.txt: odd number of search strings: 1\n" +
                         failure_line({Message::CANNOT_OPEN, "b.txt"}));
    EXPECT_EQ(r.status, 2);
}

TEST(Faults, InputTurnsUnreadableAfterItWasFound)
{
    TempDir dir;
    RunResult r = run_changing_second(dir, [&] {
        std::string b = dir.path() + "/b.txt";
        std::remove(b.c_str());
        ::mkdir(b.c_str(), 0700);  // opens, but cannot be read
    });
    EXPECT_EQ(r.out, "a.txt: odd number of search strings: 1\n" +
                         failure_line({Message::BAD_READ, "b.txt"}));
    EXPECT_EQ(r.status, 2);
}

// Output that cannot be written (a full device, a closed descriptor) ends
// the run with status 2 and one line on standard error that says why,
// whatever the inputs had; a reader that went away is the reader's choice:
// no line, and the status is the inputs'.
TEST(Faults, OutputThatCannotBeWritten)
{
    TempDir dir;
    // More output than one block holds (32 KiB), so that later blocks meet
    // the failure too: 200 lines of about 270 bytes.
    std::filesystem::create_directory(dir.path() + "/many");
    for (int i = 0; i < 200; ++i) {
        dir.write("many/" + std::to_string(i) + std::string(200, 'f'), "yy");
    }
    std::vector<std::string> args = {"y", dir.path() + "/many/*"};
    Args with_odd = args;
    with_odd.push_back(dir.write("odd", "y"));
    Args with_none = with_odd;
    with_none.push_back(dir.write("none", ""));
    const struct {
        RunOptions::Out out;
        const char* reason;  // none: no failure
    } cases[] = {
        {RunOptions::Out::CLOSED, "Bad file descriptor"},
        {RunOptions::Out::FULL, "No space left on device"},
        {RunOptions::Out::READER_GONE, nullptr},
    };
    for (const auto& c : cases) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.out = c.out;
            options.processors = processors;
            const std::string line =
                c.reason ? std::string("DUOSCAN: write error: ") + c.reason + "\n" : "";
            const auto expect = [&](const Args& run_args, int status) {
                const RunResult r = run_duoscan(run_args, options);
                EXPECT_EQ(r.status, c.reason ? 2 : status) << run_args.back() << " " << processors;
                EXPECT_EQ(r.err, line) << run_args.back() << " " << processors;
            };
            expect(args, 0);
            expect(with_odd, 1);
            expect(with_none, 3);
            expect({"x", dir.path() + "/missing"}, 2);
            expect({"\"x"}, 2);
        }
    }
}

// Memory that runs out, on a full device: the line on standard error needs
// no memory of its own, so the run ends as it should, not in a loop of
// failed allocations.
TEST(Faults, OutputThatCannotBeWrittenWithoutMemory)
{
    RunOptions options;
    options.out = RunOptions::Out::FULL;
    options.environment = with_shim({"DUOSCAN_SHIM_MEMORY_AFTER=0"});
    if (options.environment.empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    TempDir dir;
    const RunResult r = run_duoscan({"x", dir.write("even", "xx")}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "DUOSCAN: write error: No space left on device\n");
}

// A block of output that could not be written is lost, and the run goes on:
// every later verdict is written, and the status says that one was lost.
// The fault library fails the second write and logs the size of each, so
// the lost block is known to the byte.
TEST(Faults, OutputGoesOnAfterAFailedWrite)
{
    TempDir dir;
    const Files files = numbered_files("a longer name for a file, ", 1000);  // several blocks
    write_files(dir, files);
    const std::string all = verdicts_of(files, "x").out;
    for (int processors : {1, MANY}) {
        RunOptions options;
        options.processors = processors;
        options.directory = dir.path();
        const std::string log = dir.path() + "/.writes";
        std::filesystem::remove(log);
        options.environment =
            with_shim({"DUOSCAN_SHIM_WRITE_FAILS=2", "DUOSCAN_SHIM_WRITE_LOG=" + log});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        const RunResult r = run_duoscan({"x", "a*"}, options);
        EXPECT_EQ(r.status, 2) << processors;
        EXPECT_EQ(r.err, "DUOSCAN: write error: Input/output error\n") << processors;
        // Where the failed block began, and how long it was.
        std::istringstream writes(read_file(log));
        std::size_t before = 0;
        std::size_t lost = 0;
        int failed = 0;
        std::size_t size = 0;
        for (std::string result; writes >> size >> result;) {
            if (result == "failed") {
                ++failed;
                lost = size;
            } else if (failed == 0) {
                before += size;
            }
        }
        ASSERT_EQ(failed, 1) << processors;
        ASSERT_GT(lost, 0u) << processors;
        ASSERT_LE(before + lost, all.size()) << processors;
        EXPECT_TRUE(same_output(r.out, all.substr(0, before) + all.substr(before + lost)))
            << processors << ": " << lost << " bytes lost from byte " << before;
    }
}

// Output that would block waits until the reader takes it: a pipe another
// process made non-blocking loses nothing and glues no lines together,
// whether its reader starts late or reads slowly, and is no failure.
TEST(Faults, NonBlockingOutputWaits)
{
    TempDir dir;
    // More than a pipe holds (64 KiB).
    const Files files = numbered_files("a longer name for a file, ", 2000);
    write_files(dir, files);
    const Verdicts expected = verdicts_of(files, "x");
    for (auto [late_ms, pause_ms] : {std::pair{300, 0}, std::pair{0, 1}}) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.processors = processors;
            options.directory = dir.path();
            options.out = RunOptions::Out::NONBLOCKING_PIPE;
            options.late_ms = late_ms;
            options.pause_ms = pause_ms;
            const RunResult r = run({"x", "a*"}, options);
            EXPECT_EQ(r.out, expected.out) << late_ms << " " << pause_ms << " " << processors;
            EXPECT_EQ(r.status, expected.status());
        }
    }
}

TEST(Faults, SpecialFilesAsInputs)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    options.while_running = [&](int) {
        const int writer = open_fifo_writer(fifo);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        for (int i = 0; i < 3; ++i) {  // in pieces, with pauses
            EXPECT_EQ(::write(writer, "ab", 2), 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(writer);
    };
    RunResult r = run({"ba", fifo}, options);
    EXPECT_EQ(r.out, fifo + ": ok, even number of search strings: 2 (1 pairs)\n");

    r = run({"x", "/dev/null"});
    EXPECT_EQ(r.out, "/dev/null: search string not found\n");
    EXPECT_EQ(r.status, 3);

    // The system's own files say they are empty, and cannot be mapped: they
    // are read to their end.
    const std::string version = read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    r = run({"[32]", "/proc/version"});
    EXPECT_EQ(r.out, verdict("/proc/version", naive_count(" ", version)));
}

// A listing that the system cannot finish, or an entry it will not look
// at, is an error, never a shorter run that looks whole: a folder whose
// reading fails part way (EIO, as a failing disk or a stale network file
// system gives), that cannot be opened (EACCES) or finds no memory, and a
// link into a folder the user may not enter, listed or named outright.
// What was printed before stays; nothing after is looked at; the same on
// one processor and on many.
TEST(Faults, ListingThatFailsIsAnError)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/d");
    std::filesystem::create_directory(dir.path() + "/w");
    std::string folder;  // the verdicts of d/*
    for (int i = 10; i < 40; ++i) {
        const std::string name = "d/f" + std::to_string(i);
        dir.write(name, "xx");
        folder += verdict(name, 2);
    }
    dir.write("a", "xx");
    dir.write("z", "x");
    for (const char* name : {"w/a", "w/b", "w/c", "w/m"}) {
        dir.write(name, "xx");
    }
    ASSERT_EQ(::symlink("../a", (dir.path() + "/w/l").c_str()), 0);
    const std::string a = verdict("a", 2);
    const std::string denied_w = verdict("w/a", 2) + verdict("w/b", 2) + verdict("w/c", 2) +
                                 failure_line({Message::CANNOT_OPEN, "w/l"});
    const Args folder_args = {"x", "a", "d/*", "z"};
    const struct {
        std::vector<std::string> settings;
        Args args;
        std::string out;
        int status;
    } cases[] = {
        // The folder has 32 entries with . and ..; the 33rd read ends it.
        {{"DUOSCAN_SHIM_READDIR_FAILS=d:10"},
         folder_args,
         a + failure_line({Message::CANNOT_LIST, "d/*"}),
         2},
        {{"DUOSCAN_SHIM_READDIR_FAILS=d:32"},
         folder_args,  // at the end of the entries
         a + failure_line({Message::CANNOT_LIST, "d/*"}),
         2},
        {{"DUOSCAN_SHIM_READDIR_FAILS=d:33"}, folder_args, a + folder + verdict("z", 1), 1},
        {{"DUOSCAN_SHIM_OPENDIR_FAILS=d:100:" + std::to_string(EACCES)},
         folder_args,
         a + failure_line({Message::CANNOT_LIST, "d/*"}),
         2},
        {{"DUOSCAN_SHIM_OPENDIR_FAILS=d:100:" + std::to_string(ENOMEM)},
         folder_args,
         a + failure_line({Message::OUT_OF_MEMORY}),
         2},
        // A folder is looked at twice before the run ends on it, and the
        // line is the second look's: here it finds memory, then cannot read.
        {{"DUOSCAN_SHIM_OPENDIR_FAILS=d:1:" + std::to_string(ENOMEM),
          "DUOSCAN_SHIM_READDIR_FAILS=d:0"},
         folder_args,
         a + failure_line({Message::CANNOT_LIST, "d/*"}),
         2},
        {{"DUOSCAN_SHIM_DENIED=l"}, {"x", "w/*", "z"}, denied_w, 2},
        {{"DUOSCAN_SHIM_DENIED=l"},
         {"x", "a", "w/l", "z"},
         a + failure_line({Message::CANNOT_OPEN, "w/l"}),
         2},
    };
    for (const auto& c : cases) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.environment = with_shim(c.settings);
            if (options.environment.empty()) {
                GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
            }
            const RunResult r = run(c.args, options);
            const std::string what = c.settings.front() + " on " + std::to_string(processors);
            EXPECT_TRUE(same_output(r.out, c.out)) << what;
            EXPECT_EQ(r.status, c.status) << what;
        }
    }
    // Out of memory for real, under a data limit of 512 KiB: the run either
    // lists and counts the folder whole or ends on its line (the 64-bit
    // build runs out in the listing, the 32-bit one does not), never with
    // a listing that came out empty or short.
    if (with_shim({}).empty()) {
        return;  // a sanitizer or a wrapper would not start in it
    }
    RunOptions tight;
    tight.directory = dir.path();
    tight.limits = {{RLIMIT_DATA, 512ul << 10}};
    const RunResult r = run_duoscan({"x", "a", "d/*"}, tight);
    const std::string out_of_memory = failure_line({Message::OUT_OF_MEMORY});
    const bool whole = r.out == a + folder && r.status == 0;
    const bool ended =
        r.out.size() >= out_of_memory.size() &&
        r.out.compare(r.out.size() - out_of_memory.size(), std::string::npos, out_of_memory) == 0 &&
        r.status == 2;
    EXPECT_TRUE(whole || ended) << r.out << "status " << r.status;
}

TEST(Faults, VeryLongFileArguments)
{
    for (std::size_t length :
         {std::size_t{4095}, std::size_t{4096}, std::size_t{5000}, std::size_t{70000}}) {
        std::string name(length, 'n');
        RunResult r = run({"x", name});
        EXPECT_EQ(r.out, failure_line({Message::NO_FILE_MATCHING, name}));
        EXPECT_EQ(r.status, 2);
        name.back() = '*';
        r = run({"x", name});
        EXPECT_EQ(r.out, failure_line({Message::NO_FILES_MATCHING_WILDCARD, name}));
        std::string deep;
        while (deep.size() < length) {
            deep += "d/";
        }
        deep += "*";
        r = run({"x", deep});
        EXPECT_EQ(r.out, failure_line({Message::NO_FILES_MATCHING_WILDCARD, deep}));
        EXPECT_EQ(r.status, 2);
    }
}

// Names of any bytes: each input's verdict is one line, and the name in it
// shows which file it was. Control bytes are printed escaped, and so is the
// backslash, so that no name can forge a verdict line or pass for another.
TEST(Faults, OddFileNames)
{
    TempDir dir;
    struct Name {
        std::string stored;
        std::string printed;
    };
    const std::vector<Name> names = {
        {"a b", "a b"},
        {" lead", " lead"},
        {"new\nline", "new\\x0aline"},
        {"\xff\xfe\x80", "\xff\xfe\x80"},
        {"-dash", "-dash"},
        {"tab\there", "tab\\x09here"},
        {"quote\"'", "quote\"'"},
        {"per%cent%s", "per%cent%s"},
        {"back\\x0aslash", "back\\\\x0aslash"},
        {"esc\x1b[2Jdel\x7f", "esc\\x1b[2Jdel\\x7f"},
        {"y\nz.txt: ok, even number of search strings: 2 (1 pairs)\nw.txt",
         "y\\x0az.txt: ok, even number of search strings: 2 (1 pairs)\\x0aw.txt"},
    };
    for (const Name& name : names) {
        dir.write(name.stored, "xx");
    }
    RunOptions here;
    here.directory = dir.path();
    for (const Name& name : names) {
        RunResult r = run({"x", name.stored}, here);
        EXPECT_EQ(r.out, name.printed + ": ok, even number of search strings: 2 (1 pairs)\n")
            << name.printed;
        EXPECT_EQ(r.status, 0);
    }
    RunResult r = run({"-x", "-dash"}, here);  // no options: a dash is just a character
    EXPECT_EQ(r.out, "-dash: search string not found\n");
    r = run({"x", "*"}, here);
    EXPECT_EQ(r.out, " lead: ok, even number of search strings: 2 (1 pairs)\n"
                     "-dash: ok, even number of search strings: 2 (1 pairs)\n"
                     "a b: ok, even number of search strings: 2 (1 pairs)\n"
                     "back\\\\x0aslash: ok, even number of search strings: 2 (1 pairs)\n"
                     "esc\\x1b[2Jdel\\x7f: ok, even number of search strings: 2 (1 pairs)\n"
                     "new\\x0aline: ok, even number of search strings: 2 (1 pairs)\n"
                     "per%cent%s: ok, even number of search strings: 2 (1 pairs)\n"
                     "quote\"': ok, even number of search strings: 2 (1 pairs)\n"
                     "tab\\x09here: ok, even number of search strings: 2 (1 pairs)\n"
                     "y\\x0az.txt: ok, even number of search strings: 2 (1 pairs)\\x0aw.txt: ok, "
                     "even number of search strings: 2 (1 pairs)\n"
                     "\xff\xfe\x80: ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(lines_in(r.out), names.size());

    // The messages that name an input or an argument show it the same way.
    r = run({"x", "gone\nname"}, here);
    EXPECT_EQ(r.out, failure_line({Message::NO_FILE_MATCHING, "gone\\x0aname"}));
    r = run({"x", "gone\n*"}, here);
    EXPECT_EQ(r.out, failure_line({Message::NO_FILES_MATCHING_WILDCARD, "gone\\x0a*"}));
    UnixSocket socket(dir.path() + "/sock\net");
    r = run({"x", "sock\net"}, here);
    EXPECT_EQ(r.out, failure_line({Message::CANNOT_OPEN, "sock\\x0aet"}));
    EXPECT_EQ(r.status, 2);
}

// A file that fails to close ends the run with its line, after the verdicts
// before it, on one processor and on many.
TEST(Faults, CloseThatFails)
{
    TempDir dir;
    dir.write("a.txt", "xx");
    dir.write("b.txt", "x");
    dir.write("c.txt", "xx");
    for (int processors : {1, MANY}) {
        RunOptions options;
        options.directory = dir.path();
        options.processors = processors;
        options.environment = with_shim({"DUOSCAN_SHIM_CLOSE_FAILS=b.txt"});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = run({"x", "*.txt"}, options);
        EXPECT_EQ(r.out, "a.txt: ok, even number of search strings: 2 (1 pairs)\n" +
                             failure_line({Message::CANNOT_CLOSE, "b.txt"}))
            << processors;
        EXPECT_EQ(r.status, 2);
    }
}

// How a parent may leave SIGBUS across exec, which the program must cope
// with: as it is, blocked, blocked with one pending, or ignored.
enum class BusState { DEFAULT, BLOCKED, PENDING, IGNORED };

void leave_bus(BusState state, RunOptions& options)
{
    if (state == BusState::BLOCKED) {
        options.blocked_signals = {SIGBUS};
    } else if (state == BusState::PENDING) {
        options.pending_signals = {SIGBUS};
    } else if (state == BusState::IGNORED) {
        options.ignored_signals = {SIGBUS};
    }
}

// A file cut shorter while it is mapped gives what reading gives for the
// bytes still there, never a signal death: cut inside its first window
// (whose pages past the end then fault), and cut within the window's last
// page (which maps as zeros behind the end, without a fault), whether the
// parent left SIGBUS as it is, blocked (a fault that finds it blocked would
// kill) or ignored. The fault library makes mapping look cheap, so that the
// file is mapped, and cuts the file at its second map (the first is the
// probe of its middle): the first window, or the first view that the parts
// share.
TEST(Faults, FileCutShorterWhileMapped)
{
    TempDir dir;
    const std::string data = mapped_data();
    // The first read, then the first window.
    const std::uint64_t first_window_end = scan::READ_SIZE + scan::MAP_WINDOW;
    for (BusState bus :
         {BusState::DEFAULT, BusState::BLOCKED, BusState::PENDING, BusState::IGNORED}) {
        for (std::uint64_t cut : {std::uint64_t{(8u << 20) + 123}, first_window_end - 100}) {
            for (int processors : {1, MANY}) {
                const std::string path = dir.write("data", data);
                RunOptions options;
                options.processors = processors;
                options.environment =
                    with_shim({"DUOSCAN_SHIM_FEW_FAULTS=1", "DUOSCAN_SHIM_CACHED=1",
                               "DUOSCAN_SHIM_SHRINK_AT_MAP=2:" + std::to_string(cut)});
                if (options.environment.empty()) {
                    GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
                }
                leave_bus(bus, options);
                const std::string kept = data.substr(0, cut);
                SCOPED_TRACE(::testing::Message()
                             << cut << " on " << processors << " processors, SIGBUS left "
                             << static_cast<int>(bus));
                RunResult r = run({"x", path}, options);
                EXPECT_EQ(r.out, verdict(path, naive_count("x", kept)));
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(std::filesystem::file_size(path), cut) << "the file was not cut";
                dir.write("data", data);
                r = run({"[0]", path}, options);
                EXPECT_EQ(r.out, verdict(path, 0));
                EXPECT_EQ(r.status, 3);
            }
        }
    }
}

// A SIGBUS that another process sends does what it would do if the program
// had no handler for its own faults: ends the run where the parent left the
// default action, and changes nothing where the parent ignored or blocked
// it, also when guarded work later unblocks it, in a thread's first guarded
// work or a later one. It comes while the run waits on a FIFO, after a
// mapped file set up the handler and before another is mapped, or was
// pending from the start.
TEST(Faults, BusErrorSentByAnotherProcess)
{
    TempDir dir;
    const std::string data = mapped_data();
    const std::string large = dir.write("large", data);
    const std::string small = dir.write("small", "xx");
    const std::string fifo = dir.path() + "/fifo";
    for (BusState bus :
         {BusState::DEFAULT, BusState::BLOCKED, BusState::PENDING, BusState::IGNORED}) {
        for (int processors : {1, MANY}) {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            RunOptions options;
            options.processors = processors;
            options.environment = with_shim({"DUOSCAN_SHIM_FEW_FAULTS=1", "DUOSCAN_SHIM_CACHED=1"});
            if (options.environment.empty()) {
                GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
            }
            leave_bus(bus, options);
            options.while_running = [&](int child) {
                // The open succeeds once the program opened the FIFO, after
                // the large file before it; a program that died before
                // never does.
                const int writer = open_fifo_writer(fifo);
                ASSERT_GE(writer, 0) << "the program never opened the FIFO";
                ::kill(child, SIGBUS);
                // Where it ends the run, the FIFO loses its reader once the
                // last of the program's threads is gone; elsewhere the run
                // goes on whenever the signal arrives, and reads the byte.
                if (bus == BusState::DEFAULT) {
                    EXPECT_TRUE(wait_until_no_reader(writer)) << "SIGBUS did not end the run";
                }
                EXPECT_EQ(::write(writer, "x", 1), bus == BusState::DEFAULT ? -1 : 1);
                ::close(writer);
            };
            SCOPED_TRACE(::testing::Message()
                         << processors << " processors, SIGBUS left " << static_cast<int>(bus));
            const RunResult r = run({"x", large, fifo, large, small}, options);
            if (bus == BusState::DEFAULT) {
                EXPECT_EQ(r.signal, SIGBUS);
            } else {
                const std::uint64_t count = naive_count("x", data);
                EXPECT_EQ(r.out, verdict(large, count) + verdict(fifo, 1) + verdict(large, count) +
                                     verdict(small, 2));
                EXPECT_EQ(r.status, 1);
            }
            std::filesystem::remove(fifo);
        }
    }
}

// A write past the file-size limit fails instead of killing the run: the
// output stops at the limit, and the run ends without a signal.
TEST(Faults, OutputPastTheFileSizeLimit)
{
    TempDir dir;
    const Files files = numbered_files("f", 200);
    write_files(dir, files);
    const std::string all = verdicts_of(files, "x").out;
    for (int processors : {1, MANY}) {
        RunOptions options;
        options.processors = processors;
        options.directory = dir.path();
        options.limits = {{RLIMIT_FSIZE, 1000}};
        const RunResult r = run_duoscan({"x", "f*"}, options);
        EXPECT_EQ(r.signal, 0) << processors;
        EXPECT_EQ(r.out, all.substr(0, 1000)) << processors;
        EXPECT_EQ(r.status, 2) << processors;
        EXPECT_EQ(r.err, "DUOSCAN: write error: File too large\n") << processors;
    }
}

// A mapped file is counted without a read of its middle, on all processors
// in views that the parts share, each holding as much of the next part as
// its reads reach, and on one in windows: a read of the byte where the
// second view begins fails, and the verdict still stands. (A part that
// left its view for the string's last bytes would read them.)
TEST(Faults, MappedMiddleIsNeverRead)
{
    TempDir dir;
    const std::string data = mapped_data();
    const std::string path = dir.write("data", data);
    // The first read leaves the start of "xa" undecided at its last byte;
    // the parts start there.
    const std::uint64_t second_view = scan::READ_SIZE - 1 + scan::VIEW_PARTS * scan::PART_SIZE;
    for (int processors : {1, MANY}) {
        RunOptions options;
        options.processors = processors;
        options.environment =
            with_shim({"DUOSCAN_SHIM_FEW_FAULTS=1", "DUOSCAN_SHIM_CACHED=1",
                       "DUOSCAN_SHIM_READ_FAILS=data:" + std::to_string(second_view) + ":0"});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = run({"xa", path}, options);
        EXPECT_EQ(r.out, verdict(path, naive_count("xa", data))) << processors;
    }
}

// A file is mapped where at least half of the probes spread over it find
// its pages in large blocks, not on what one probe of its middle found:
// the fault library sets the faults of each probe (more than 8 in 2 MiB
// is costly), and a read of the file's middle fails, so that a file that
// is read ends the run with that failure, and a mapped one has its
// verdict. 257 MiB, of holes read once into the cache, take four probes.
TEST(Faults, MappedWhereMostProbesAreCheap)
{
    TempDir dir;
    const std::string path = sparse_file(dir, "probed", 257 << 20, "x");
    cache_file(path);  // as the probes find it
    const std::string bad_read = failure_line({Message::BAD_READ, path});
    struct Case {
        const char* faults;
        bool mapped;
    };
    for (const Case& c : {Case{"64,1,1,1", true}, Case{"1,64,64,1", true},
                          Case{"64,64,1,64", false}, Case{"64,64,64,64", false}}) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.processors = processors;
            options.environment = with_shim({std::string{"DUOSCAN_SHIM_PROBE_FAULTS="} + c.faults,
                                             "DUOSCAN_SHIM_CACHED=1",
                                             std::string{"DUOSCAN_SHIM_READ_FAILS=probed:"}
                                                 .append(std::to_string(100 << 20))
                                                 .append(":0")});
            if (options.environment.empty()) {
                GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
            }
            const RunResult r = run({"x", path}, options);
            EXPECT_EQ(r.out, c.mapped ? verdict(path, 1) : bad_read)
                << c.faults << " on " << processors;
        }
    }
}

// A file that is not in the file cache is read, not mapped: the probes
// would read it in from the disk one fault at a time, where reads let the
// system read ahead. Its count is exact on one processor and on all; a
// read of its middle that fails shows that it was read. The file leaves
// the cache by the system's own advice, once it is on the disk, and where
// the fault library can be loaded it also shows no page of it resident, as
// where the file cannot leave the cache (tmpfs).
TEST(Faults, FileNotInTheCacheIsRead)
{
    TempDir dir;
    const std::string data = mapped_data();
    const std::string path = dir.write("cold", data);
    auto evict = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fdatasync(fd), 0);
        EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ::close(fd);
    };
    for (int processors : {1, 2, MANY}) {
        RunOptions options;
        options.processors = processors;
        options.environment = with_shim({"DUOSCAN_SHIM_CACHED=0"});
        // "aa" overlaps itself in every run of a's that crosses from one
        // thread's long run of the file into the next one's.
        for (const char* needle : {"x", "aa"}) {
            evict();
            EXPECT_EQ(run({needle, path}, options).out, verdict(path, naive_count(needle, data)))
                << needle << " on " << processors;
        }
        if (!shim_available()) {
            continue;
        }
        evict();
        options.environment =
            with_shim({"DUOSCAN_SHIM_CACHED=0", "DUOSCAN_SHIM_FEW_FAULTS=1",
                       "DUOSCAN_SHIM_READ_FAILS=cold:" + std::to_string(20u << 20) + ":0"});
        EXPECT_EQ(run({"x", path}, options).out, failure_line({Message::BAD_READ, path}))
            << processors;
    }
    if (!shim_available()) {
        GTEST_SKIP() << "the counts checked; without the fault library (under a wrapper or a "
                        "sanitizer) nothing shows that the file was read rather than mapped";
    }
}

// Where no file can be mapped, every file is read, with the same verdicts:
// every map fails, or the address space is too small for the file's view
// (40 MiB) and for a window (18 MiB).
TEST(Faults, MapsThatFail)
{
    TempDir dir;
    const std::string data = mapped_data();
    const std::string path = dir.write("data", data);
    const std::string small = dir.write("small", "xx");
    for (bool no_room : {false, true}) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.processors = processors;
            options.environment =
                with_shim({"DUOSCAN_SHIM_FEW_FAULTS=1", "DUOSCAN_SHIM_CACHED=1",
                           no_room ? "DUOSCAN_SHIM_MAP_FAILS=0" : "DUOSCAN_SHIM_MAP_FAILS=1"});
            if (options.environment.empty()) {
                GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
            }
            if (no_room) {
                options.limits = {{RLIMIT_AS, 16ul << 20}};
            }
            RunResult r = run({"x", path, small}, options);
            EXPECT_EQ(r.out, verdict(path, naive_count("x", data)) + verdict(small, 2))
                << processors << (no_room ? " in 16 MiB of address space" : "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST(Faults, InputsAreNeverWritten)
{
    TempDir dir;
    std::string path = dir.write("data", "abc abc abc\r\n\x1a\0"s);
    // A time long past, so that any write would change it.
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    for (const Args& args :
         {Args{"abc", path}, Args{"[0]", dir.path() + "/*"}, Args{"zzz", path}}) {
        run(args);
    }
    RunOptions closed;  // even when standard output is closed and a file may get its number
    closed.out = RunOptions::Out::CLOSED;
    EXPECT_EQ(run_duoscan({"abc", path}, closed).status, 2);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(read_file(path), "abc abc abc\r\n\x1a\0"s);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
}

}  // namespace
}  // namespace duoscan::testing
