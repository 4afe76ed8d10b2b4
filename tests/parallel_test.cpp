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
#include "dos/files.h"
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

// Runs the program on one processor and on many (MANY, where the options
// name no number), and expects the same.
RunResult same_on_one_and_many(const std::vector<std::string>& args, const RunOptions& options)
{
    RunOptions one = options;
    one.processors = 1;
    RunOptions many = options;
    many.processors = many.processors == 0 ? MANY : many.processors;
    RunResult sequential = run(args, one);
    RunResult parallel = run(args, many);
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
        // A pattern skips a socket, so it is named between the patterns of
        // the files before and after it.
        std::remove(middle.c_str());
        UnixSocket socket(middle);
        RunResult r = same_on_one_and_many(
            {"x", "f0*", "f1*", "f20*", "f21*", "f22*", "f23*", "f24*", "f2500", "f25*"}, here);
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
    // helpers read ahead as far as they may: the gate and 255 files, up to
    // f0254, whose close the fault library marks. Then a file far past that
    // vanishes. (Without the fault library the run still has to give the
    // same lines, but nothing shows how far the helpers had read.)
    dir.write("f2500", "xx");
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=f0254"});
    here.processors = MANY;
    const std::string read_ahead = close_marker(dir.path() + "/f0254");
    here.while_running = [&](int) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        if (!here.environment.empty()) {
            EXPECT_TRUE(wait_for_path(read_ahead)) << "the helpers did not read ahead";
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
// one helper start, which takes the inputs strictly in order, and marks its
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
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing shows when the helper "
                        "has passed the FIFO";
    }
    here.processors = MANY;
    here.while_running = [&](int) {
        const int writer = open_fifo_writer(first);
        ASSERT_GE(writer, 0) << "the program never opened the first FIFO";
        EXPECT_TRUE(wait_for_path(close_marker(behind))) << "the helper did not read ahead";
        // Opening a FIFO to write without waiting fails while it has no reader.
        int early = ::open(second.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(early, -1) << "the second FIFO was opened ahead of its turn";
        if (early >= 0) {
            ::close(early);
        }
        EXPECT_EQ(::write(writer, "xx", 2), 2);
        ::close(writer);
        const int later = open_fifo_writer(second);  // at its turn
        ASSERT_GE(later, 0) << "the program never opened the second FIFO";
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

// On two processors one helper reads ahead while the main thread prints
// and counts what the helper has not taken, and a large file is counted in
// parts on both: exactly what one processor prints, for a string that
// cannot overlap itself and for one that can.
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

// A control group of the test's own, below the one the test runs in, with
// a CPU quota of one processor, removed again when the object goes (its
// processes ended). Only root may make one, and only where the system
// mounts the cpu controller of cgroup v1 or v2; `why_not` says what failed.
class QuotaGroup {
public:
    QuotaGroup()
    {
        if (::geteuid() != 0) {
            why_not_ = "only root can make a control group";
            return;
        }
        // The caller's own group: "ID:CONTROLLERS:PATH", cpu among the
        // controllers (v1) or none (v2).
        std::istringstream groups(read_file("/proc/self/cgroup"));
        std::string v1_path, v2_path;
        for (std::string line; std::getline(groups, line);) {
            const std::size_t first = line.find(':');
            const std::size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (controllers.find(",cpu,") != std::string::npos) {
                v1_path = line.substr(second + 1);
            } else if (controllers == ",,") {
                v2_path = line.substr(second + 1);
            }
        }
        std::string parent;
        if (!v1_path.empty() && std::filesystem::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) {
            parent = "/sys/fs/cgroup/cpu" + v1_path;
        } else if (!v2_path.empty() &&
                   std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
            parent = "/sys/fs/cgroup" + v2_path;
            version_2_ = true;
        } else {
            why_not_ = "no cpu controller of cgroup v1 or v2 mounted at /sys/fs/cgroup";
            return;
        }
        const std::string path = parent + "/duoscan-test-" + std::to_string(::getpid());
        if (::mkdir(path.c_str(), 0755) != 0) {
            why_not_ = "cannot make " + path + ": " + std::strerror(errno);
            return;
        }
        path_ = path;
        const bool set = version_2_ ? write(path + "/cpu.max", "100000 100000\n")
                                    : write(path + "/cpu.cfs_period_us", "100000\n") &&
                                          write(path + "/cpu.cfs_quota_us", "100000\n");
        if (!set) {
            why_not_ = "cannot set the quota of " + path;
        }
    }
    ~QuotaGroup()
    {
        if (!path_.empty() && ::rmdir(path_.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << path_ << ": " << std::strerror(errno);
        }
    }
    QuotaGroup(const QuotaGroup&) = delete;
    QuotaGroup& operator=(const QuotaGroup&) = delete;

    // The group's folder, empty where it could not be made with its quota.
    std::string path() const { return why_not_.empty() ? path_ : std::string{}; }
    const std::string& why_not() const { return why_not_; }

private:
    static bool write(const std::string& file, const std::string& text)
    {
        std::ofstream out(file);
        out << text;
        out.close();
        return !out.fail();
    }

    std::string path_;
    std::string why_not_;
    bool version_2_ = false;
};

// The lines of the thread log, one byte a thread started.
int threads_started(const std::string& log) { return static_cast<int>(read_file(log).size()); }

// A folder of few small files, many small ones and a large one.
struct FewManyLarge {
    TempDir dir;
    FewManyLarge()
    {
        Files files;
        for (const char* name : {"few0", "few1", "few2"}) {
            files.emplace(name, "xx");
        }
        for (int i = 10; i < 50; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "many%d", i);
            files.emplace(name, "x");
        }
        std::string large(12u << 20, 'a');
        for (std::size_t at = 7; at < large.size(); at += 4093) {
            large[at] = 'x';
        }
        files["large"] = large;
        write_files(dir, files);
    }
};

// Threads only where they pay, with the output of one processor: none for
// one small file or a few (named, or matched by a pattern), one helper for
// a large file on two processors, helpers for many files, none under a CPU
// quota of one processor, and under one of one and a half, the helpers of
// two (one for the files, one for the large file's parts). The fault
// library shows the processors and the quota.
TEST(Parallel, ThreadsOnlyWhereTheyPay)
{
    if (!shim_available()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing counts the threads";
    }
    FewManyLarge folder;
    const TempDir& dir = folder.dir;
    // Control group files as /proc and /sys show them, with a quota.
    auto quota_tree = [&](const std::string& name, const std::string& quota) {
        const std::string root = dir.path() + "/." + name;
        std::filesystem::create_directories(root + "/proc/self");
        std::filesystem::create_directories(root + "/sys/fs/cgroup/box");
        dir.write("." + name + "/proc/self/cgroup", "0::/box\n");
        dir.write("." + name + "/proc/self/mountinfo",
                  "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
        dir.write("." + name + "/sys/fs/cgroup/box/cpu.max", quota);
        return root;
    };
    const std::string one = quota_tree("one", "100000 100000\n");
    const std::string one_and_a_half = quota_tree("one-and-a-half", "150000 100000\n");
    struct Case {
        std::vector<std::string> args;
        int processors;
        std::string quota;  // the tree the program reads its quota from
        int fewest;         // threads started
        int most;
    };
    const Case cases[] = {
        {{"x", "few0"}, MANY, "", 0, 0},
        {{"x", "few0", "few1", "few2"}, MANY, "", 0, 0},
        {{"x", "few*"}, MANY, "", 0, 0},
        {{"x", "large"}, 2, "", 1, 1},
        {{"x", "many*"}, MANY, "", 1, MANY - 1},
        {{"x", "many*", "large"}, MANY, one, 0, 0},
        {{"x", "many*", "large"}, MANY, one_and_a_half, 2, 2},
    };
    for (const Case& c : cases) {
        RunOptions sequential;
        sequential.directory = dir.path();
        sequential.processors = 1;
        const RunResult expected = run(c.args, sequential);
        RunOptions options;
        options.directory = dir.path();
        options.processors = c.processors;
        const std::string log = dir.path() + "/.threads";
        std::filesystem::remove(log);
        std::vector<std::string> settings = {"DUOSCAN_SHIM_THREAD_LOG=" + log};
        if (!c.quota.empty()) {
            settings.push_back("DUOSCAN_SHIM_CGROUP_ROOT=" + c.quota);
        }
        options.environment = with_shim(settings);
        const RunResult r = run(c.args, options);
        const std::string what = c.args[1] + " on " + std::to_string(c.processors) +
                                 (c.quota.empty() ? "" : " under the quota of " + c.quota);
        EXPECT_TRUE(same_output(r.out, expected.out)) << what;
        EXPECT_EQ(r.status, expected.status) << what;
        EXPECT_GE(threads_started(log), c.fewest) << what;
        EXPECT_LE(threads_started(log), c.most) << what;
    }
}

// Under a real control group's CPU quota of one processor, on many
// processors: no thread, the output of one processor.
TEST(Parallel, NoThreadsUnderARealQuotaOfOne)
{
    if (!shim_available()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing counts the threads";
    }
    FewManyLarge folder;
    QuotaGroup group;
    if (group.path().empty()) {
        GTEST_SKIP() << "no control group of the test's own: " << group.why_not();
    }
    const std::vector<std::string> args = {"x", "many*", "large"};
    RunOptions sequential;
    sequential.directory = folder.dir.path();
    sequential.processors = 1;
    const RunResult expected = run(args, sequential);
    RunOptions options;
    options.directory = folder.dir.path();
    options.control_group = group.path();
    // Many processors shown, whatever the machine has, and the system's own
    // control group files, with the group's quota.
    options.processors = MANY;
    const std::string log = folder.dir.path() + "/.threads";
    options.environment =
        with_shim({"DUOSCAN_SHIM_THREAD_LOG=" + log, "DUOSCAN_SHIM_CGROUP_ROOT="});
    const RunResult r = run(args, options);
    EXPECT_TRUE(same_output(r.out, expected.out));
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(threads_started(log), 0);
}

// A new thread is created with an affinity that leaves out the processor its
// creator last looked up, so that on two processors a large file's helper
// runs beside the main thread rather than in turns with it; where that
// affinity names only processors the system does not have (the fault library
// shows more than there are), the system refuses it and the thread is
// created without one. The thread's first act is to take back all the run's
// processors. Checked for every thread, on two processors and on many.
TEST(Parallel, NewThreadsStartOnAnotherProcessor)
{
    if (!shim_available()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing logs the placements";
    }
    TempDir dir;
    std::string large(12u << 20, 'a');
    for (std::size_t at = 7; at < large.size(); at += 4093) {
        large[at] = 'x';
    }
    const std::string path = dir.write("large", large);
    const std::string expected = verdict(path, naive_count("x", large));
    auto listed = [](const std::string& list) {
        std::vector<int> processors;
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
            processors.push_back(std::stoi(item));
        }
        return processors;
    };
    for (int processors : {2, MANY}) {
        const std::string log = dir.path() + "/.placed";
        std::filesystem::remove(log);
        RunOptions options;
        options.processors = processors;
        options.environment = with_shim({"DUOSCAN_SHIM_PLACEMENT_LOG=" + log});
        EXPECT_EQ(run({"x", path}, options).out, expected) << processors;
        // The processors the run really has: the first of the test's.
        const int real = std::min(processors, processors_here());
        std::istringstream lines(read_file(log));
        int started = 0;
        int refused = 0;
        int started_without = 0;
        for (std::string kind; lines >> kind;) {
            int look = -1;
            std::string asked;
            lines >> look >> asked;
            const std::vector<int> away = asked == "-" ? std::vector<int>{} : listed(asked);
            const std::string context =
                std::to_string(processors) + ": " + kind + " " + std::to_string(look) + " " + asked;
            if (asked != "-") {
                EXPECT_EQ(away.size(), static_cast<std::size_t>(processors - 1)) << context;
                EXPECT_EQ(std::count(away.begin(), away.end(), look), 0) << context;
            }
            if (kind == "refused") {
                int error = 0;
                lines >> error;
                ++refused;
                EXPECT_EQ(error, EINVAL) << context;
                // Only processors the run does not have: none of the first
                // `real` of the test's.
                EXPECT_NE(asked, "-") << context;
                continue;
            }
            ASSERT_EQ(kind, "started");
            int first = -1;
            std::string allowed_list;
            lines >> first >> allowed_list;
            const std::vector<int> allowed = listed(allowed_list);
            ++started;
            EXPECT_GE(look, 0) << context;
            if (asked == "-") {
                ++started_without;
            } else {
                EXPECT_EQ(std::count(away.begin(), away.end(), first), 1)
                    << context << ": first ran on " << first;
                // It took back the processor its start left out.
                EXPECT_EQ(std::count(allowed.begin(), allowed.end(), look), 1)
                    << context << ": ends allowed " << allowed_list;
            }
            // The run's processors, of those the system has.
            EXPECT_GE(allowed.size(), static_cast<std::size_t>(real)) << context << allowed_list;
            EXPECT_LE(allowed.size(), static_cast<std::size_t>(processors))
                << context << allowed_list;
        }
        EXPECT_GE(started, 1) << processors;
        EXPECT_EQ(started_without, refused) << processors << ": a thread started without "
                                            << "an affinity that the system did not refuse";
    }
}

// Threads that cannot be created, for the first helper, for later ones and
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
// only as the last line. Allocations that fail only in the helpers and the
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
        options.processors = MANY;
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

// With hardly a descriptor to spare, the helpers' opens must not take the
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

// A thread may hold a descriptor for a moment where the program does not
// see it: a new one before it has its buffer (glibc's first free in a
// thread reads the processor count), one that ends after it has closed its
// files (glibc reads /proc/sys/vm/overcommit_memory as it gives the
// thread's memory back). With one descriptor to spare, the fault library
// has the first thread that starts, or that ends, hold it until the main
// thread's open has failed for want of it; the main thread must then wait
// for the helpers (until they have ended, for the second), not fail the
// input.
TEST(Resources, DescriptorHeldByAStartingOrEndingThread)
{
    ManyFiles files;
    for (const char* holds : {"DUOSCAN_SHIM_START_HOLDS=1", "DUOSCAN_SHIM_END_HOLDS=1"}) {
        RunOptions options = files.here;
        options.processors = MANY;
        options.limits = {{RLIMIT_NOFILE, 4}};
        options.environment = with_shim({holds});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        for (int round = 0; round < 3; ++round) {
            RunResult r = run(files.args, options);
            EXPECT_TRUE(same_output(r.out, files.expected)) << holds << " " << round;
            EXPECT_EQ(r.status, 1) << holds << " " << round;
        }
    }
}

// A run held at a FIFO, with the inputs behind it that the helpers may read
// ahead (255 of 1,000) read, waits without using the processor: once the
// fault library has marked the close of the last of them, every thread
// comes to block in a system call that waits for an event (none runs, none
// sleeps or waits with a timeout to look again), and the run has used far
// less than a second of processor time by then, so that no wait spun long
// before it blocked.
TEST(Resources, WaitingUsesNoProcessor)
{
    if (!process_details_visible()) {
        GTEST_SKIP() << "this system hides a child's system calls (/proc/PID/task/TID/syscall)";
    }
    TempDir dir;
    RunOptions here;
    here.directory = dir.path();
    here.processors = MANY;
    here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=f1254"});
    if (here.environment.empty()) {
        GTEST_SKIP() << "a wrapper or a sanitizer runs threads of its own";
    }
    for (int i = 1000; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", i);
        dir.write(name, "xx");
    }
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string read_ahead = close_marker(dir.path() + "/f1254");
    here.while_running = [&](int child) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        EXPECT_TRUE(wait_for_path(read_ahead)) << "the helpers did not read ahead";
        EXPECT_EQ(wait_until_all_blocked(child), "") << "a thread of the waiting run";
        const double used = processor_seconds_of(child);
        EXPECT_GE(used, 0) << "no processor time to be read";
        EXPECT_LT(used, 1.0) << "processor time of a run that read 255 small files and waited";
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
}

// Runs the program with the FIFO `gate` as an input that holds the run at
// its turn, while the fault library holds a read of the file `slow` (a path)
// until the test lets it go. Once a helper is inside that read, `meanwhile`
// runs and the gate gets its one byte; the run must then end with the read
// still held. Nothing where there is no fault library.
std::optional<RunResult> run_while_a_read_stalls(const TempDir& dir, const std::string& gate,
                                                 const std::string& slow,
                                                 const std::vector<std::string>& args,
                                                 const std::function<void()>& meanwhile)
{
    EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string marker = slow + ".reading";
    RunOptions here;
    here.directory = dir.path();
    here.processors = MANY;
    // Any file named 1-denied cannot be looked at nor opened.
    here.environment = with_shim({"DUOSCAN_SHIM_SLOW_READ=" + slow.substr(slow.rfind('/') + 1),
                                  "DUOSCAN_SHIM_DENIED=1-denied"});
    if (here.environment.empty()) {
        return std::nullopt;
    }
    const std::string released = slow + ".released";
    here.while_running = [&](int child) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        EXPECT_TRUE(wait_for_path(marker)) << "no helper read ahead";
        meanwhile();
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
        EXPECT_TRUE(wait_until_ended(child)) << "the run waited for the held read";
        TempDir::touch(released);  // so that a run that waits ends all the same
    };
    return run(args, here);
}

// A failure at an input's turn ends the run at once, although a helper is
// still inside the read of a later file: its read has not come back when
// the run has ended.
TEST(Resources, FailureDoesNotWaitForALaterRead)
{
    TempDir dir;
    dir.write("1-denied", "x");
    const std::string slow = dir.write("2-slow", "xx");
    dir.write("3-more", "xx");  // enough inputs for helpers
    std::optional<RunResult> r =
        run_while_a_read_stalls(dir, dir.path() + "/0-gate", slow, {"x", "*"}, [] {});
    if (!r) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    EXPECT_EQ(r->out, "0-gate: odd number of search strings: 1\n" +
                          failure_line({Message::CANNOT_OPEN, "1-denied"}));
    EXPECT_EQ(r->status, 2);
}

// While a helper is inside the read of the input at its turn, the main
// thread counts the inputs after it that no helper has taken. The one
// helper there is reads ahead while the main thread waits at a FIFO, and
// is held in the read of the first file behind it; the main thread, past
// the FIFO, then reads every other file while that read is still held.
TEST(Parallel, MainThreadCountsWhileAHelperHoldsItsTurn)
{
    TempDir dir;
    const std::string gate = dir.path() + "/0-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string slow = dir.write("f100", "xx");
    std::string expected = "0-gate: odd number of search strings: 1\n";
    for (int i = 100; i < 200; ++i) {
        std::string name = "f";  // (+= for g++ 12, as elsewhere)
        name += std::to_string(i);
        dir.write(name, "xx");
        expected += name + ": ok, even number of search strings: 2 (1 pairs)\n";
    }
    RunOptions here;
    here.directory = dir.path();
    here.processors = MANY;
    here.environment = with_shim(
        {"DUOSCAN_SHIM_THREADS=1", "DUOSCAN_SHIM_SLOW_READ=f100", "DUOSCAN_SHIM_MARK_CLOSE=f199"});
    if (here.environment.empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    here.while_running = [&](int) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        EXPECT_TRUE(wait_for_path(slow + ".reading")) << "the helper did not read ahead";
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
        EXPECT_TRUE(wait_for_path(close_marker(dir.path() + "/f199")))
            << "the main thread waited for the held read";
        TempDir::touch(slow + ".released");
    };
    RunResult r = run({"x", "*"}, here);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
}

// A later argument's folder gains a file while the run waits at a FIFO: at
// the argument's turn it is expanded again, and the inputs it has alike
// stay as they were read, so that the run does not wait for a helper still
// inside the read of one of them before the failure that ends it.
TEST(Resources, GrownListingDoesNotWaitForARead)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/d").c_str(), 0700), 0);
    dir.write("d/1-denied", "x");
    const std::string slow = dir.write("d/2-slow", "xx");
    dir.write("d/3-more", "xx");  // enough inputs for helpers
    std::optional<RunResult> r =
        run_while_a_read_stalls(dir, dir.path() + "/a-gate", slow, {"x", "a-gate", "d/*"}, [&] {
            dir.write("d/9-late", "x");
            // Ten times the time within which an expansion stands unchecked
            // (a bound of the program's, not a guess at another's speed).
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    if (!r) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    EXPECT_EQ(r->out, "a-gate: odd number of search strings: 1\n" +
                          failure_line({Message::CANNOT_OPEN, "d/1-denied"}));
    EXPECT_EQ(r->status, 2);
}

// While the run waits at a FIFO, files that were read ahead change, and
// later arguments come to match other files: every verdict is that of the
// input at its turn, as on one processor. On many processors the fault
// library marks the helpers' closes of the files that change, and the
// changes wait for them; on one, nothing is read ahead. The helper that
// counted f110 is held inside its close until just before the gate opens,
// as a helper that waits for the processor under a CPU quota: its result,
// though handed over at the turn, is older than the change.
TEST(Parallel, AnswersAsOfTheTurn)
{
    const std::vector<std::string> changed = {"f110", "f120", "f130", "f140"};
    std::string marked;
    for (const std::string& name : changed) {
        marked += (marked.empty() ? "" : ",") + name;
    }
    for (bool b1_goes : {true, false}) {
        std::vector<RunResult> results;
        for (int processors : {1, MANY}) {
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
                here.environment = with_shim(
                    {"DUOSCAN_SHIM_MARK_CLOSE=" + marked, "DUOSCAN_SHIM_HOLD_CLOSE=f110"});
            }
            here.while_running = [&](int) {
                const int writer = open_fifo_writer(gate);
                ASSERT_GE(writer, 0) << "the program never opened the FIFO";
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
                // Ten times the time within which a result stands unchecked
                // (a bound of the program's, not a guess at another's speed).
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                TempDir::touch(d + "/d1/.f110.released");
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
