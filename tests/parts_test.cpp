// The scan in parts (scan/parts.cpp, joined.cpp, fan_out.cpp): a file
// counted in parts gives the count of one scan, whatever the part size,
// threads, reads and views, joined where the string can overlap itself;
// a read that fails, in the count or end to end wherever in the parts'
// count and their join it strikes; and no room for the parts' notes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "dos/files.h"
#include "kernel/kernel.h"
#include "scan/parts.h"
#include "scan/read_loop.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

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
TEST(Parts, CountAsOneScan)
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
TEST(Parts, JoinAsOneScan)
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
TEST(Parts, ReportAFailedRead)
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
TEST(Parts, WithoutRoomForTheirNotes)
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

constexpr std::uint64_t R = scan::READ_SIZE;
constexpr std::uint64_t P = scan::PART_SIZE;
// The first read, four whole parts and most of a fifth.
constexpr std::size_t LARGE = (9u << 20) + 4096;
static_assert(LARGE >= scan::PARTS_FROM_SIZE);

// Where part k of the large file begins for the string: the parts begin at
// the first start that the file's first read (R bytes) left undecided,
// which, where that read ends in dots, is the first of the last length - 1
// starts, those without room for the string (kernel/kernel.h).
std::uint64_t part_start(const std::string& needle, std::uint64_t k)
{
    return R - (needle.size() - 1) + k * P;
}

// Dots, with the string in the middle of every whole part, and, for a string
// that can overlap itself, across the start of every part but the first:
// an occurrence that the part before counts and that ends inside the part,
// overlapped by one at the part's first byte ("aaa" for "aa" from one byte
// before the start, "ababab" for "abab" from two). The part's own count
// finds the second; the join enters the part behind its first byte and
// counts it again from there, to the end of its first read.
std::string large_data(const std::string& needle)
{
    std::string data(LARGE, '.');
    for (std::uint64_t k = 0; k < 4; ++k) {
        data.replace(part_start(needle, k) + P / 2, needle.size(), needle);
    }
    const std::string piece = needle == "aa" ? "aaa" : needle == "abab" ? "ababab" : needle;
    const std::size_t before = needle == "aa" ? 1 : needle == "abab" ? 2 : 5;
    for (std::uint64_t k = 1; k < 5; ++k) {
        data.replace(part_start(needle, k) - before, piece.size(), piece);
    }
    return data;
}

// A read of the large file, counted in parts, fails: the verdicts before it
// and its line, on one processor and on many. The fault library fails the
// reads of one byte of it but for the first SKIP of them, and fails every
// map, so that the file is read, never counted in place.
//
// One processor reads every byte once, from start to end: it fails where
// SKIP is 0, and where SKIP is 1 it gives the verdicts. Many processors
// read some bytes twice (the join's counts again), and fail there too where
// SKIP is 1, with the line one processor prints where SKIP is 0. Each case
// names the read it aims at; a look inside the parts' count and join
// confirmed once that it is the one that fails.
TEST(Parts, ReadThatFailsInsideAFile)
{
    if (with_shim({}).empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    struct Case {
        std::string needle;
        std::string data;
        std::uint64_t offset;
        int skip;
        const char* reaches;
    };
    const std::vector<Case> cases = {
        {"Hello again", large_data("Hello again"), part_start("Hello again", 2) + P / 4, 0,
         "the third part's own read; no join, the string cannot overlap itself"},
        {"aa", large_data("aa"), part_start("aa", 2) + R / 2, 0,
         "the third part's own read, and the join stops there"},
        {"abab", large_data("abab"), part_start("abab", 2) + R / 2, 0,
         "the third part's own read, and the join stops there"},
        {"aa", large_data("aa"), part_start("aa", 2) + R / 2, 1,
         "the join's count again of the third part, entered behind its first byte"},
        {"abab", large_data("abab"), part_start("abab", 2) + R / 2, 1,
         "the join's count again of the third part, entered behind its first byte"},
        // In a run of a's the count from the start enters the second part
        // out of step with the part's own count, so the two never meet: the
        // join counts the rest of the file itself, from the end of the
        // part's fourth read, through bytes that only the part read before.
        {"aaa", std::string(LARGE, 'a'), part_start("aaa", 1) + 8 * R, 1,
         "the join's count of the rest of the file, where the counts never meet"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Files files = {
            {"a-small", c.needle + "." + c.needle}, {"m-large", c.data}, {"z-after", c.needle}};
        write_files(dir, files);
        const Verdicts all = verdicts_of(files, c.needle);
        const std::string failed =
            verdict("a-small", 2) + failure_line({Message::BAD_READ, "m-large"});
        const std::string setting = "DUOSCAN_SHIM_READ_FAILS=m-large:" + std::to_string(c.offset) +
                                    ":" + std::to_string(c.skip);
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.environment = with_shim({"DUOSCAN_SHIM_MAP_FAILS=1", setting});
            RunResult r = run({c.needle, "*"}, options);
            const bool failing = processors != 1 || c.skip == 0;
            EXPECT_EQ(r.out, failing ? failed : all.out)
                << "'" << c.needle << "', " << c.reaches << ", on " << processors;
            EXPECT_EQ(r.status, failing ? 2 : all.status())
                << "'" << c.needle << "', " << c.reaches << ", on " << processors;
        }
    }
}

}  // namespace
}  // namespace duoscan::testing
