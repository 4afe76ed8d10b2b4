// The parallel walk: a file counted in parts gives the count of one scan,
// and the program prints on many processors exactly what it prints on one,
// failures in the middle of many files included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "dos/dos.h"
#include "kernel/kernel.h"
#include "scan/mapping.h"
#include "scan/parts.h"
#include "scan/read_loop.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;

// The parts count of the data from `from` on, through a real file, read or
// mapped.
std::optional<std::uint64_t> count_parts(dos::Handle handle, std::string_view needle,
                                         std::uint64_t size, std::uint64_t from,
                                         std::size_t threads, const scan::Capacities& capacities,
                                         bool map)
{
    const SearchString search = make_search(needle);
    static scan::ScanBuffer buffer;
    return scan::count_in_parts(kernel::prepare_string(search.view()),
                                scan::PartsWanted{.handle = handle,
                                                  .from = from,
                                                  .size = size,
                                                  .mapped = map,
                                                  .threads = threads,
                                                  .capacities = capacities},
                                buffer);
}

// An input file of the test's, open for the parts to read.
class OpenFile {
public:
    OpenFile(const TempDir& dir, const std::string& data)
    {
        const std::string path = dir.write("parts", data);
        handle_ = dos::open_read_only(path);
        EXPECT_TRUE(handle_.has_value());
    }
    ~OpenFile()
    {
        if (handle_) {
            dos::close(*handle_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    dos::Handle handle() const { return handle_.value_or(-1); }

private:
    std::optional<dos::Handle> handle_;
};

// Every part size around the string's length and a few others, on 1 to 8
// threads, from the start and from inside the data, in reads of 5 bytes
// and of the full size, read or mapped (in views of many parts each).
TEST(Parallel, PartsCountAsOneScan)
{
    TempDir dir;
    std::mt19937 random(10);
    std::vector<Seed> cases;
    for (const Seed& seed : seeds()) {
        cases.push_back({seed.needle, "--" + seed.data + std::string(40, '-') + seed.data, 0});
    }
    for (int round = 0; round < 60; ++round) {  // small alphabets: near misses everywhere
        std::string data(200 + random() % 3000, 'a');
        for (char& c : data) {
            c = static_cast<char>('a' + random() % 3);
        }
        const std::size_t length = 1 + random() % 6;
        cases.push_back({data.substr(random() % (data.size() - length), length), data, 0});
    }
    for (const Seed& c : cases) {
        const OpenFile file(dir, c.data);
        const std::size_t n = c.needle.size();
        for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{3}}) {
            const std::uint64_t expected =
                naive_count(c.needle, std::string_view{c.data}.substr(from));
            for (std::uint64_t part : {std::uint64_t{1}, std::uint64_t{n}, std::uint64_t{n + 1},
                                       std::uint64_t{7}, std::uint64_t{64}, std::uint64_t{1000}}) {
                for (std::size_t threads : {0, 1, 2, 3, 8}) {
                    const bool map = threads % 2 == 1;
                    const scan::Capacities capacities{
                        .read_size = threads == 2 ? 5 : scan::READ_SIZE, .part_size = part};
                    EXPECT_EQ(count_parts(file.handle(), c.needle, c.data.size(), from, threads,
                                          capacities, map),
                              expected)
                        << "needle '" << c.needle << "' parts of " << part << " on " << threads
                        << " threads from " << from << (map ? ", mapped" : "");
                }
            }
        }
    }
}

// Strings that can overlap themselves, in parts of several reads each, so
// that a part entered behind its first byte is counted again from there
// until it meets the part's own count at the end of one of its reads, or,
// on periodic data where the two never meet, the rest is counted from start
// to end: runs of a's of odd and even length across the parts' boundaries
// at every phase, strings of 2, 3, 17 and 1024 bytes with borders of
// several lengths, on one thread and on many, in windows of many parts and
// of five, mapped in views of 2 and 16 parts. Reads of 1 KiB, so that the
// files are a few KiB.
TEST(Parallel, PartsJoinAsOneScan)
{
    TempDir dir;
    std::mt19937 random(21);
    const std::size_t R = 1024;
    struct Case {
        std::string data;
        std::vector<std::string> needles;
    };
    std::vector<Case> cases;
    cases.push_back({std::string(11 * R + 123, 'a'), {"aa", "aaa", std::string(17, 'a')}});
    std::string runs;
    while (runs.size() < 4 * R) {
        runs += std::string(1 + random() % 9, 'a') + "b";
    }
    cases.push_back({runs, {"aa", "aaa", "aba", "aabaa"}});
    std::string periodic;
    while (periodic.size() < 4 * R) {
        periodic += random() % 50 == 0 ? "abb" : "ab";
    }
    std::string long_needle;
    for (int k = 0; k < 512; ++k) {
        long_needle += "ab";
    }
    cases.push_back(
        {periodic,
         {"aba", "abab", "ababa" + std::string{}, long_needle.substr(0, 17), long_needle}});
    for (const Case& c : cases) {
        const OpenFile file(dir, c.data);
        for (const std::string& needle : c.needles) {
            const SearchString search = make_search(needle);
            EXPECT_TRUE(kernel::can_overlap(kernel::prepare_string(search.view()))) << needle;
            for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{5}}) {
                const std::uint64_t expected =
                    naive_count(needle, std::string_view{c.data}.substr(from));
                for (std::uint64_t part : {R / 2 + 1, R + 3, 3 * R + 7, 5 * R}) {
                    for (std::size_t threads : {1, 4, 8}) {
                        const bool map = threads != 4;
                        const scan::Capacities capacities{
                            .read_size = R,
                            .part_size = part,
                            .view_parts = threads == 8 ? 2u : scan::VIEW_PARTS,
                            .window_parts = threads == 8 ? 5u : 1024u};
                        EXPECT_EQ(count_parts(file.handle(), needle, c.data.size(), from, threads,
                                              capacities, map),
                                  expected)
                            << "'" << needle.substr(0, 20) << "' (" << needle.size()
                            << " bytes) in parts of " << part << " on " << threads
                            << " threads from " << from << (map ? ", mapped" : "");
                    }
                }
            }
        }
    }
}

// A read that fails, for a string that cannot overlap itself and for one
// that can (whose parts are joined): no count.
TEST(Parallel, PartsReportAFailedRead)
{
    TempDir dir;
    std::optional<dos::Handle> handle = dos::open_read_only(dir.path());  // opens, cannot be read
    ASSERT_TRUE(handle.has_value());
    for (const char* needle : {"ab", "aa"}) {
        EXPECT_EQ(count_parts(*handle, needle, 10 << 20, 0, 4, {.part_size = 1 << 20}, false),
                  std::nullopt)
            << needle;
    }
    dos::close(*handle);
}

// Where there is no room for the notes of a window's parts, the rest of the
// file is counted from start to end, and the count stays exact: a million
// parts of one byte want more memory than the address space left allows.
TEST(Parallel, PartsWithoutRoomForTheirNotes)
{
    if (DUOSCAN_SANITIZED) {
        GTEST_SKIP() << "a sanitizer needs the address space of its own";
    }
    TempDir dir;
    std::string data(1u << 20, 'a');
    for (std::size_t at = 0; at < data.size(); at += 7) {
        data[at] = 'b';
    }
    const OpenFile file(dir, data);
    const std::uint64_t expected = naive_count("aa", data);
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            std::string status = read_file("/proc/self/statm");
            const rlim_t used = std::stoull(status) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
            limit.rlim_cur = used + (32u << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            std::optional<std::uint64_t> counted =
                count_parts(file.handle(), "aa", data.size(), 0, 1,
                            {.part_size = 1, .window_parts = 1u << 20}, false);
            std::_Exit(counted == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs the program on one processor and on all, and expects the same.
RunResult same_on_one_and_many(const std::vector<std::string>& args, const RunOptions& options)
{
    RunOptions one = options;
    one.processors = 1;
    RunResult sequential = run(args, one);
    RunResult parallel = run(args, options);
    EXPECT_TRUE(same_output(parallel.out, sequential.out)) << args[0];
    EXPECT_EQ(parallel.status, sequential.status) << args[0];
    return parallel;
}

// The counting corpus in files, small and large (past the size from which
// a file is counted in parts), with strings that can overlap themselves
// and strings that cannot, in periodic and in random data: every verdict
// as counted here, on one processor and on many.
TEST(Parallel, SameOutputOnOneProcessorAndOnMany)
{
    TempDir dir;
    Files files;
    int k = 0;
    for (const Seed& seed : seeds()) {
        files["seed" + std::to_string(k++)] = seed.data;
    }
    const std::size_t large = 9u << 20;
    std::string periodic;
    while (periodic.size() < large) {
        periodic += "abab abab\r\n";
    }
    files["large-periodic"] = periodic;
    files["large-a"] = std::string(large + 3, 'a');
    std::string text(large + 12345, '.');
    std::mt19937 random(3);
    for (std::size_t at = 0; at + 16 < text.size(); at += 1 + random() % 100000) {
        text.replace(at, 11, "Hello again");  // across every kind of boundary, sooner or later
    }
    for (std::size_t part = 2u << 20; part < text.size(); part += 2u << 20) {
        text.replace(part - 5, 11, "Hello again");  // across the parts' boundaries
    }
    text.replace((128u << 10) - 4, 11, "Hello again");  // across the first read's end
    files["large-text"] = text;
    write_files(dir, files);
    RunOptions here;
    here.directory = dir.path();
    for (const std::string& needle :
         {"ab"s, "abab"s, "aa"s, "a"s, "aaa"s, "ba b"s, "Hello again"s, "\r\n"s, "x"s}) {
        const Verdicts expected = verdicts_of(files, needle);
        RunResult r = same_on_one_and_many({needle, "*"}, here);
        EXPECT_TRUE(same_output(r.out, expected.out)) << needle;
        EXPECT_EQ(r.status, expected.status()) << needle;
    }
}

// A file that cannot be opened, one that fails to read, and one that has
// gone by its turn, in the middle of 5,000 files: the verdicts before it,
// its line, nothing after, as on one processor.
TEST(Parallel, FailuresInTheMiddleOfManyFiles)
{
    TempDir dir;
    std::string verdicts;
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        dir.write(name, i % 2 == 0 ? "xx" : "x");
        if (i < 2500) {
            verdicts += name + (i % 2 == 0 ? ": ok, even number of search strings: 2 (1 pairs)\n"s
                                           : ": odd number of search strings: 1\n"s);
        }
    }
    RunOptions here;
    here.directory = dir.path();
    const std::string middle = dir.path() + "/f2500";
    {
        std::remove(middle.c_str());
        UnixSocket socket(middle);
        RunResult r = same_on_one_and_many({"x", "f*"}, here);
        EXPECT_TRUE(same_output(r.out, verdicts + failure_line({Message::CANNOT_OPEN, "f2500"})));
        EXPECT_EQ(r.status, 2);
    }
    std::remove(middle.c_str());
    ASSERT_EQ(::symlink("/proc/self/mem", middle.c_str()), 0);
    RunResult r = same_on_one_and_many({"x", "f*"}, here);
    EXPECT_TRUE(same_output(r.out, verdicts + failure_line({Message::BAD_READ, "f2500"})));
    EXPECT_EQ(r.status, 2);
    std::remove(middle.c_str());

    // The first input is a FIFO, which holds the run at its turn while the
    // workers read ahead as far as they may: the gate and 255 files, up to
    // f0254, whose close the fault library marks. Then a file far past that
    // vanishes. (Without the fault library the run still has to give the
    // same lines, but nothing shows how far the workers had read.)
    dir.write("f2500", "xx");
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=f0254"});
    const std::string read_ahead = close_marker(dir.path() + "/f0254");
    here.while_running = [&](int) {
        int writer = ::open(gate.c_str(), O_WRONLY);  // waits for the program's open
        if (!here.environment.empty()) {
            EXPECT_TRUE(wait_for_path(read_ahead)) << "the workers did not read ahead";
        }
        std::remove((dir.path() + "/f4000").c_str());
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    r = run({"x", "*"}, here);
    std::string expected = "a-gate: odd number of search strings: 1\n";
    for (int i = 0; i < 4000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        expected += verdict(name, i % 2 == 0 ? 2 : 1);
    }
    EXPECT_TRUE(same_output(r.out, expected + failure_line({Message::CANNOT_OPEN, "f4000"})));
    EXPECT_EQ(r.status, 2);
}

// A FIFO is opened only at its turn, never ahead: while the run waits at
// an earlier FIFO, no one has the later one open. The fault library lets
// one worker start, which takes the inputs strictly in order, and marks its
// close of the file behind the later FIFO: then it has passed the FIFO.
TEST(Parallel, FifoIsNotOpenedBeforeItsTurn)
{
    TempDir dir;
    const std::string first = dir.path() + "/1-fifo";
    const std::string second = dir.path() + "/3-fifo";
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    dir.write("2-file", "xx");
    const std::string behind = dir.write("4-file", "xx");
    RunOptions here;
    here.directory = dir.path();
    here.environment = with_shim({"DUOSCAN_SHIM_THREADS=1", "DUOSCAN_SHIM_MARK_CLOSE=4-file"});
    if (here.environment.empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing shows when the worker "
                        "has passed the FIFO";
    }
    here.while_running = [&](int) {
        int writer = ::open(first.c_str(), O_WRONLY);
        EXPECT_TRUE(wait_for_path(close_marker(behind))) << "the worker did not read ahead";
        // Opening a FIFO to write without waiting fails while it has no reader.
        int early = ::open(second.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(early, -1) << "the second FIFO was opened ahead of its turn";
        if (early >= 0) {
            ::close(early);
        }
        EXPECT_EQ(::write(writer, "xx", 2), 2);
        ::close(writer);
        int later = ::open(second.c_str(), O_WRONLY);  // waits for its turn
        EXPECT_EQ(::write(later, "x", 1), 1);
        ::close(later);
    };
    RunResult r = run({"x", "*"}, here);
    EXPECT_EQ(r.out, "1-fifo: ok, even number of search strings: 2 (1 pairs)\n"
                     "2-file: ok, even number of search strings: 2 (1 pairs)\n"
                     "3-fifo: odd number of search strings: 1\n"
                     "4-file: ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 1);
}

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

    explicit ManyFiles(int count = 300)
    {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d", i);
            files[name] = std::string(i % 3, '.') + (i % 2 == 0 ? "Hello again" : "") +
                          std::string(i, '-') + "Hello again";
        }
        std::string large(9u << 20, '.');
        for (std::size_t at = 1000; at + 11 < large.size(); at += 1u << 20) {
            large.replace(at, 11, "Hello again");
        }
        files["f0150-large"] = large;
        write_files(dir, files);
        expected = verdicts_of(files, args[0]).out;
        here.directory = dir.path();
    }
};

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// On two processors the walk is the sequential one (the parallel walk pays
// from three), and a large file is counted in parts on both: exactly what
// one processor prints, for a string that cannot overlap itself and for
// one that can.
TEST(Parallel, TwoProcessorsPrintWhatOnePrints)
{
    ManyFiles files;
    for (const std::string& needle : {files.args[0], "--"s}) {
        const Verdicts expected = verdicts_of(files.files, needle);
        for (int processors : {1, 2}) {
            RunOptions options = files.here;
            options.processors = processors;
            RunResult r = run({needle, "*"}, options);
            EXPECT_TRUE(same_output(r.out, expected.out)) << needle << " on " << processors;
            EXPECT_EQ(r.status, expected.status()) << needle << " on " << processors;
        }
    }
}

// The processors this test may use.
int processors_here()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Threads only where they pay, with the output of one processor: none for
// one small file or a few (named, or matched by a pattern), one helper for
// a large file on two processors, workers for many files, and none under a
// CPU quota of one processor (where this test may make a control group).
TEST(Parallel, ThreadsOnlyWhereTheyPay)
{
    TempDir dir;
    Files files;
    for (int i = 0; i < 3; ++i) {
        files["few" + std::to_string(i)] = "xx";
    }
    for (int i = 10; i < 50; ++i) {
        files["many" + std::to_string(i)] = "x";
    }
    std::string large(12u << 20, 'a');
    for (std::size_t at = 7; at < large.size(); at += 4093) {
        large[at] = 'x';
    }
    files["large"] = large;
    write_files(dir, files);
    // A control group with a quota of one processor, where cgroup v1's cpu
    // controller lets this test make one.
    std::string group = "/sys/fs/cgroup/cpu/duoscan-test-" + std::to_string(::getpid());
    if (::mkdir(group.c_str(), 0755) != 0) {
        group.clear();
    } else {
        std::ofstream(group + "/cpu.cfs_period_us") << "100000\n";
        std::ofstream(group + "/cpu.cfs_quota_us") << "100000\n";
    }
    struct Case {
        std::vector<std::string> args;
        int processors;
        bool quota;
        int fewest;  // threads started
        int most;
    };
    const int all = processors_here();
    const Case cases[] = {
        {{"x", "few0"}, 0, false, 0, 0},
        {{"x", "few0", "few1", "few2"}, 0, false, 0, 0},
        {{"x", "few*"}, 0, false, 0, 0},
        {{"x", "large"}, 2, false, all >= 2 ? 1 : 0, all >= 2 ? 1 : 0},
        {{"x", "many*"}, 0, false, all >= 3 ? 1 : 0, 7},
        {{"x", "many*", "large"}, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.quota && group.empty()) {
            continue;
        }
        RunOptions one;
        one.directory = dir.path();
        one.processors = 1;
        const RunResult expected = run(c.args, one);
        RunOptions options;
        options.directory = dir.path();
        options.processors = c.processors;
        const std::string log = dir.path() + "/.threads";
        std::filesystem::remove(log);
        options.environment = with_shim({"DUOSCAN_SHIM_THREAD_LOG=" + log});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        if (c.quota) {
            options.control_group = group;
        }
        const RunResult r = run(c.args, options);
        const std::string what =
            c.args[1] + " on " + std::to_string(c.processors) + (c.quota ? " under a quota" : "");
        EXPECT_TRUE(same_output(r.out, expected.out)) << what;
        EXPECT_EQ(r.status, expected.status) << what;
        const int started = static_cast<int>(read_file(log).size());
        EXPECT_GE(started, c.fewest) << what;
        EXPECT_LE(started, c.most) << what;
    }
    if (!group.empty()) {
        ::rmdir(group.c_str());
    }
}

// On two processors the helper that counts parts of a large file starts on
// the other processor than the main thread's, so that the two run at once
// rather than in turns; on all, every thread starts away from its creator.
// Each may then run on all the run's processors again. (Where a thread
// moves between its creator's look and its own start, one run in ten may
// show the same processor.)
TEST(Parallel, NewThreadsStartOnAnotherProcessor)
{
    if (processors_here() < 2) {
        GTEST_SKIP() << "one processor";
    }
    TempDir dir;
    std::string large(12u << 20, 'a');
    for (std::size_t at = 7; at < large.size(); at += 4093) {
        large[at] = 'x';
    }
    const std::string path = dir.write("large", large);
    const std::string expected = verdict(path, naive_count("x", large));
    for (int processors : {2, 0}) {
        const std::string log = dir.path() + "/.placed";
        std::filesystem::remove(log);
        RunOptions options;
        options.processors = processors;
        options.environment = with_shim({"DUOSCAN_SHIM_PLACEMENT_LOG=" + log});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        const int runs = 10;
        for (int k = 0; k < runs; ++k) {
            EXPECT_EQ(run({"x", path}, options).out, expected) << processors;
        }
        std::istringstream lines(read_file(log));
        int threads = 0;
        int beside = 0;
        for (int creator = 0, started = 0, allowed = 0; lines >> creator >> started >> allowed;) {
            ++threads;
            beside += creator == started ? 1 : 0;
            EXPECT_EQ(allowed, processors == 0 ? processors_here() : processors) << processors;
        }
        EXPECT_GE(threads, runs) << processors;
        EXPECT_LE(beside, threads / runs) << processors << ": " << beside << " of " << threads;
    }
}

// Threads that cannot be created, for the first worker, for later ones and
// for the parts of the large file, or for lack of address space: fewer
// threads, the same output.
TEST(Resources, ThreadsThatDoNotStart)
{
    ManyFiles files;
    for (int allowed : {0, 1, 2, 6}) {
        RunOptions options = files.here;
        options.environment = with_shim({"DUOSCAN_SHIM_THREADS=" + std::to_string(allowed)});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = same_on_one_and_many(files.args, options);
        EXPECT_TRUE(same_output(r.out, files.expected)) << allowed;
        EXPECT_EQ(r.status, 1) << allowed;
    }
    RunOptions small = files.here;
    small.limits = {{RLIMIT_AS, 32ul << 20}};
    const std::string letter = DUOSCAN_SOURCE_DIR "/examples/letter.txt";
    RunResult r = same_on_one_and_many({"Hello again", letter}, small);
    EXPECT_TRUE(same_output(r.out, verdict(letter, naive_count("Hello again", read_file(letter)))));
    EXPECT_EQ(r.status, 0);
    r = same_on_one_and_many(files.args, small);
    EXPECT_TRUE(same_output(r.out, files.expected));
    EXPECT_EQ(r.status, 1);
}

// Allocations that fail from some point on, in any thread: the verdicts
// before, as on one processor, then at most one "Error: Out of memory", and
// only as the last line. Allocations that fail only in the workers and the
// helpers of the parts leave the run exactly as on one processor.
TEST(Resources, MemoryThatRunsOut)
{
    ManyFiles files;
    RunOptions one = files.here;
    one.processors = 1;
    ASSERT_EQ(run(files.args, one).out, files.expected);
    const std::vector<std::string> expected = lines_of(files.expected);
    ASSERT_EQ(expected.size(), 301u);
    bool ran_out = false;
    for (int after = 0; after < 2400; after += 97) {
        RunOptions options = files.here;
        options.environment = with_shim({"DUOSCAN_SHIM_MEMORY_AFTER=" + std::to_string(after)});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = run(files.args, options);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << after;
        const bool failed = lines.back() == failure_line({Message::OUT_OF_MEMORY});
        ran_out = ran_out || failed;
        EXPECT_EQ(r.status, failed ? 2 : 1) << after;
        if (failed) {
            lines.pop_back();
        }
        ASSERT_LE(lines.size(), expected.size()) << after;
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), expected.begin())) << after << "\n"
                                                                              << r.out;
        EXPECT_TRUE(failed || lines.size() == expected.size()) << after;
    }
    EXPECT_TRUE(ran_out);

    RunOptions options = files.here;
    options.environment = with_shim({"DUOSCAN_SHIM_THREAD_MEMORY=1"});
    RunResult r = same_on_one_and_many(files.args, options);
    EXPECT_TRUE(same_output(r.out, files.expected));
    EXPECT_EQ(r.status, 1);
    options.environment.clear();
    options.limits = {{RLIMIT_AS, 8ul << 20}, {RLIMIT_STACK, 256ul << 10}};
    r = same_on_one_and_many(files.args, options);
    EXPECT_TRUE(same_output(r.out, files.expected));
    EXPECT_EQ(r.status, 1);
}

// With hardly a descriptor to spare, the workers' opens must not take the
// one the main thread needs at a file's turn.
TEST(Resources, FewDescriptors)
{
    ManyFiles files;
    for (unsigned long limit : {4ul, 5ul, 8ul}) {
        RunOptions options = files.here;
        options.limits = {{RLIMIT_NOFILE, limit}};
        RunResult r = same_on_one_and_many(files.args, options);
        EXPECT_EQ(r.status, 1) << limit;
        EXPECT_TRUE(same_output(r.out, files.expected)) << limit;
    }
}

// A run held at a FIFO, with the inputs behind it that the workers may read
// ahead (255 of 1,000) read, waits without using the processor: once the
// fault library has marked the close of the last of them, the run is held
// a while longer, and in all it uses a small part of that while.
TEST(Resources, WaitingUsesNoProcessor)
{
    TempDir dir;
    RunOptions here;
    here.directory = dir.path();
    here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=f1254"});
    if (here.environment.empty()) {
        GTEST_SKIP() << "a wrapper or a sanitizer uses the processor of its own";
    }
    for (int i = 1000; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", i);
        dir.write(name, "xx");
    }
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string read_ahead = close_marker(dir.path() + "/f1254");
    here.while_running = [&](int) {
        int writer = ::open(gate.c_str(), O_WRONLY);  // waits for the program's open
        EXPECT_TRUE(wait_for_path(read_ahead)) << "the workers did not read ahead";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    RunResult r = run({"x", "*"}, here);
    std::string expected = "a-gate: odd number of search strings: 1\n";
    for (int i = 1000; i < 2000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "f%d: ok, even number of search strings: 2 (1 pairs)\n",
                      i);
        expected += line;
    }
    EXPECT_TRUE(same_output(r.out, expected));  // what one processor prints
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.processor_seconds, 0.05);
}

// Runs the program with the FIFO `gate` as an input that holds the run at
// its turn, while the fault library holds a read of the file `slow` (a path)
// for 20 s. Once a worker is inside that read, `meanwhile` runs and the
// gate gets its one byte. Nothing where there is no fault library.
std::optional<RunResult> run_while_a_read_stalls(const TempDir& dir, const std::string& gate,
                                                 const std::string& slow,
                                                 const std::vector<std::string>& args,
                                                 const std::function<void()>& meanwhile)
{
    EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string marker = slow + ".reading";
    RunOptions here;
    here.directory = dir.path();
    here.environment = with_shim({"DUOSCAN_SHIM_SLOW_READ=" + slow.substr(slow.rfind('/') + 1)});
    if (here.environment.empty()) {
        return std::nullopt;
    }
    here.while_running = [&](int) {
        int writer = ::open(gate.c_str(), O_WRONLY);
        EXPECT_TRUE(wait_for_path(marker, 5)) << "no worker read ahead";
        meanwhile();
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    RunResult r = run(args, here);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the run waited for the slow read";
    return r;
}

// A failure at an input's turn ends the run at once, although a worker is
// still inside the read of a later file: its read has not come back when
// the run has ended.
TEST(Resources, FailureDoesNotWaitForALaterRead)
{
    TempDir dir;
    UnixSocket socket(dir.path() + "/1-socket");
    const std::string slow = dir.write("2-slow", "xx");
    dir.write("3-more", "xx");  // enough inputs for workers
    std::optional<RunResult> r =
        run_while_a_read_stalls(dir, dir.path() + "/0-gate", slow, {"x", "*"}, [] {});
    if (!r) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    EXPECT_EQ(r->out, "0-gate: odd number of search strings: 1\n" +
                          failure_line({Message::CANNOT_OPEN, "1-socket"}));
    EXPECT_EQ(r->status, 2);
}

// A later argument's folder gains a file while the run waits at a FIFO: at
// the argument's turn it is expanded again, and the inputs it has alike
// stay as they were read, so that the run does not wait for a worker still
// inside the read of one of them before the failure that ends it.
TEST(Resources, GrownListingDoesNotWaitForARead)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/d").c_str(), 0700), 0);
    UnixSocket socket(dir.path() + "/d/0-socket");
    const std::string slow = dir.write("d/1-slow", "xx");
    dir.write("d/2-more", "xx");  // enough inputs for workers
    std::optional<RunResult> r =
        run_while_a_read_stalls(dir, dir.path() + "/a-gate", slow, {"x", "a-gate", "d/*"}, [&] {
            dir.write("d/9-late", "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the fresh bound
        });
    if (!r) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    EXPECT_EQ(r->out, "a-gate: odd number of search strings: 1\n" +
                          failure_line({Message::CANNOT_OPEN, "d/0-socket"}));
    EXPECT_EQ(r->status, 2);
}

// While the run waits at a FIFO, files that were read ahead change, and
// later arguments come to match other files: every verdict is that of the
// input at its turn, as on one processor. On many processors the fault
// library marks the workers' closes of the files that change, and the
// changes wait for them; on one, nothing is read ahead.
TEST(Parallel, AnswersAsOfTheTurn)
{
    const std::vector<std::string> changed = {"f110", "f120", "f130", "f140"};
    std::string marked;
    for (const std::string& name : changed) {
        marked += (marked.empty() ? "" : ",") + name;
    }
    for (bool b1_goes : {true, false}) {
        std::vector<RunResult> results;
        for (int processors : {1, 0}) {
            TempDir dir;
            const std::string d = dir.path();
            ASSERT_EQ(::mkdir((d + "/d1").c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((d + "/c").c_str(), 0700), 0);
            for (int i = 0; i < 300; ++i) {
                dir.write("d1/f" + std::to_string(100 + i), "xx");
            }
            dir.write("b1", "xx");
            const std::string gate = d + "/a-gate";
            ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
            RunOptions here;
            here.directory = d;
            here.processors = processors;
            if (processors != 1) {
                here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=" + marked});
            }
            here.while_running = [&](int) {
                int writer = ::open(gate.c_str(), O_WRONLY);
                for (const std::string& name : changed) {
                    if (!here.environment.empty()) {
                        EXPECT_TRUE(wait_for_path(close_marker(d + "/d1/" + name)))
                            << name << " was not read ahead";
                    }
                }
                EXPECT_EQ(::truncate((d + "/d1/f110").c_str(), 1), 0);
                dir.write("d1/f120", "xxx");
                dir.write("d1/new", "x");
                ::rename((d + "/d1/new").c_str(), (d + "/d1/f130").c_str());
                std::remove((d + "/d1/f140").c_str());
                dir.write("c/late", "x");
                if (b1_goes) {
                    std::remove((d + "/b1").c_str());
                } else {
                    dir.write("b1", "xxx");
                }
                // Past the time within which a result stands unchecked.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(::write(writer, "x", 1), 1);
                ::close(writer);
            };
            RunResult r = run({"x", "a-gate", "d1/*", "b1", "c/*"}, here);
            std::string expected = "a-gate: odd number of search strings: 1\n";
            for (int i = 100; i < 400; ++i) {
                const std::string name = "d1/f" + std::to_string(i);
                if (i != 140) {
                    expected += verdict(name, i == 110 || i == 130 ? 1 : i == 120 ? 3 : 2);
                }
            }
            expected += b1_goes ? failure_line({Message::NO_FILE_MATCHING, "b1"})
                                : "b1: odd number of search strings: 3\n"
                                  "c/late: odd number of search strings: 1\n";
            const std::string context = "processors " + std::to_string(processors);
            EXPECT_TRUE(same_output(r.out, expected)) << context;
            EXPECT_EQ(r.status, b1_goes ? 2 : 1) << context;
            results.push_back(r);
        }
        EXPECT_TRUE(same_output(results[1].out, results[0].out));
        EXPECT_EQ(results[1].status, results[0].status);
    }
}

}  // namespace
}  // namespace duoscan::testing
