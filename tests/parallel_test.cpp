// The parallel walk: a file counted in parts gives the count of one scan,
// and the program prints on many processors exactly what it prints on one,
// failures in the middle of many files included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "scan/kernel.h"
#include "scan/parts.h"
#include "scan/read_loop.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;

// The parts count of the data from `from` on, through a real file.
std::optional<std::uint64_t> count_parts(const TempDir& dir, std::string_view needle,
                                         const std::string& data, std::uint64_t from,
                                         std::size_t threads, std::uint64_t part_size)
{
    const std::string path = dir.write("parts", data);
    std::optional<dos::Handle> handle = dos::open_read_only(path);
    EXPECT_TRUE(handle.has_value());
    const SearchString search = make_search(needle);
    const scan::Needle prepared = scan::prepare_needle(search);
    static scan::ScanBuffer buffer;
    std::optional<std::uint64_t> counted =
        scan::count_in_parts(prepared, *handle, from, data.size(), threads, part_size, buffer);
    dos::close(*handle);
    return counted;
}

bool can_overlap(std::string_view needle)
{
    const SearchString search = make_search(needle);
    return scan::can_overlap(scan::prepare_needle(search));
}

// Every part size around the string's length and a few others, on 1 to 8
// threads, from the start and from inside the data.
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
        if (can_overlap(c.needle)) {
            continue;  // such strings are never counted in parts
        }
        const std::size_t n = c.needle.size();
        for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{3}}) {
            const std::uint64_t expected =
                naive_count(c.needle, std::string_view{c.data}.substr(from));
            for (std::uint64_t part : {std::uint64_t{1}, std::uint64_t{n}, std::uint64_t{n + 1},
                                       std::uint64_t{7}, std::uint64_t{64}, std::uint64_t{1000}}) {
                for (std::size_t threads : {0, 1, 2, 3, 8}) {
                    EXPECT_EQ(count_parts(dir, c.needle, c.data, from, threads, part), expected)
                        << "needle '" << c.needle << "' parts of " << part << " on " << threads
                        << " threads from " << from;
                }
            }
        }
    }
}

TEST(Parallel, PartsReportAFailedRead)
{
    TempDir dir;
    std::optional<dos::Handle> handle = dos::open_read_only(dir.path());  // opens, cannot be read
    ASSERT_TRUE(handle.has_value());
    const SearchString search = make_search("ab");
    const scan::Needle needle = scan::prepare_needle(search);
    static scan::ScanBuffer buffer;
    EXPECT_EQ(scan::count_in_parts(needle, *handle, 0, 10 << 20, 4, 1 << 20, buffer), std::nullopt);
    dos::close(*handle);
}

// Runs the program on one processor and on all, and expects the same.
RunResult same_on_one_and_many(const std::vector<std::string>& args, const RunOptions& options)
{
    RunOptions one = options;
    one.processors = 1;
    RunResult sequential = run(args, one);
    RunResult parallel = run(args, options);
    EXPECT_EQ(parallel.out, sequential.out) << args[0];
    EXPECT_EQ(parallel.status, sequential.status) << args[0];
    return parallel;
}

// The counting corpus in files, small and large (past the size from which
// a file is counted in parts), with strings that can overlap themselves
// and strings that cannot, in periodic and in random data.
TEST(Parallel, SameOutputOnOneProcessorAndOnMany)
{
    TempDir dir;
    int k = 0;
    for (const Seed& seed : seeds()) {
        dir.write("seed" + std::to_string(k++), seed.data);
    }
    const std::size_t large = 9u << 20;
    std::string periodic;
    while (periodic.size() < large) {
        periodic += "abab abab\r\n";
    }
    dir.write("large-periodic", periodic);
    dir.write("large-a", std::string(large + 3, 'a'));
    std::string text(large + 12345, '.');
    std::mt19937 random(3);
    for (std::size_t at = 0; at + 16 < text.size(); at += 1 + random() % 100000) {
        text.replace(at, 11, "Hello again");  // across every kind of boundary, sooner or later
    }
    for (std::size_t part = 2u << 20; part < text.size(); part += 2u << 20) {
        text.replace(part - 5, 11, "Hello again");  // across the parts' boundaries
    }
    text.replace((128u << 10) - 4, 11, "Hello again");  // across the first read's end
    dir.write("large-text", text);
    RunOptions here;
    here.directory = dir.path();
    for (const std::string& needle :
         {"ab"s, "abab"s, "aa"s, "a"s, "aaa"s, "ba b"s, "Hello again"s, "\r\n"s, "x"s}) {
        RunResult r = same_on_one_and_many({needle, "*"}, here);
        EXPECT_NE(r.out.find("large-text: "), std::string::npos);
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
        EXPECT_EQ(r.out, verdicts + "Error: opening input file f2500 for reading\n");
        EXPECT_EQ(r.status, 2);
    }
    std::remove(middle.c_str());
    ASSERT_EQ(::symlink("/proc/self/mem", middle.c_str()), 0);
    RunResult r = same_on_one_and_many({"x", "f*"}, here);
    EXPECT_EQ(r.out, verdicts + "Bug?: bad read from file 'f2500'\n");
    EXPECT_EQ(r.status, 2);
    std::remove(middle.c_str());

    // The first input is a FIFO, which holds the run at its turn while the
    // workers read ahead; meanwhile a file far past how far they may go
    // vanishes.
    dir.write("f2500", "xx");
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    here.while_running = [&] {
        int writer = ::open(gate.c_str(), O_WRONLY);  // waits for the program's open
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::remove((dir.path() + "/f4000").c_str());
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    r = run({"x", "*"}, here);
    EXPECT_EQ(r.out.substr(0, 38), "a-gate: odd number of search strings: ");
    EXPECT_NE(r.out.find("f3999: odd number of search strings: 1\n"
                         "Error: opening input file f4000 for reading\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("f4001"), std::string::npos);
    EXPECT_EQ(r.status, 2);
}

// A FIFO is opened only at its turn, never ahead: while the run waits at
// an earlier FIFO, no one has the later one open.
TEST(Parallel, FifoIsNotOpenedBeforeItsTurn)
{
    TempDir dir;
    const std::string first = dir.path() + "/1-fifo";
    const std::string second = dir.path() + "/3-fifo";
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    dir.write("2-file", "xx");
    dir.write("4-file", "xx");
    RunOptions here;
    here.directory = dir.path();
    here.while_running = [&] {
        int writer = ::open(first.c_str(), O_WRONLY);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

}  // namespace
}  // namespace duoscan::testing
