// Counting whole inputs read through the buffer: the seed table, each seed
// padded and read in pieces of many sizes, the boundaries of real reads, and
// generated inputs checked against the original byte-by-byte scan and the
// naive count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos/files.h"
#include "dos/mapping.h"
#include "kernel/methods.h"
#include "reference_scan.h"
#include "scan/mapping.h"
#include "scan/read_loop.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::scan {
namespace {

using duoscan::testing::make_search;
using duoscan::testing::naive_count;
using duoscan::testing::reference_scan;
using duoscan::testing::TempDir;
using namespace std::string_literals;

class Counter {
public:
    // Counts through a real file read in pieces of read_size bytes, with
    // every variant of the kernel this processor runs, once from the
    // handle's position and once at offsets; all must agree.
    std::optional<std::uint64_t> count(std::string_view needle, std::string_view data,
                                       std::size_t read_size)
    {
        std::string path = dir_.write("input", data);
        std::optional<dos::Handle> handle = dos::open_read_only(path);
        EXPECT_TRUE(handle.has_value());
        const SearchString search = make_search(needle);
        const Capacities small{.read_size = read_size};
        std::optional<std::optional<std::uint64_t>> first;
        for (const kernel::Variant& variant : kernel::runnable_variants()) {
            const PreparedString prepared = kernel::prepare_string(search.view(), variant);
            const Source source{
                .handle = *handle, .kind = Source::Kind::AT_OFFSETS, .capacities = small};
            Cursor cursor;
            std::optional<std::uint64_t> result = count_on(prepared, source, cursor, buffer_);
            if (!first) {
                first = result;
            }
            EXPECT_EQ(result, *first) << variant.name;
        }
        const Source source{.handle = *handle, .capacities = small};
        Cursor cursor;
        EXPECT_EQ(count_on(kernel::prepare_string(search.view()), source, cursor, buffer_), *first)
            << "from the position";
        dos::close(*handle);
        return *first;
    }

private:
    TempDir dir_;
    ScanBuffer buffer_;
};

// Read sizes that put a boundary everywhere relative to the needle.
std::vector<std::size_t> read_sizes_for(std::size_t length)
{
    std::vector<std::size_t> sizes = {1, 2, 3, 7, 13, length, length + 1, 64, READ_SIZE};
    if (length > 1) {
        sizes.push_back(length - 1);
    }
    return sizes;
}

TEST(ReadLoop, SeedsPaddedAndCut)
{
    Counter counter;
    for (const auto& seed : duoscan::testing::seeds()) {
        // Padding with a byte absent from the needle moves every occurrence
        // against the read boundaries without changing the count.
        const char pad = seed.needle.find('-') == std::string::npos ? '-' : '+';
        for (std::size_t before : {0, 1, 5, 17}) {
            for (std::size_t after : {0, 1, 3}) {
                std::string data = std::string(before, pad) + seed.data + std::string(after, pad);
                for (std::size_t size : read_sizes_for(seed.needle.size())) {
                    EXPECT_EQ(counter.count(seed.needle, data, size), seed.count)
                        << "needle '" << seed.needle << "' data '" << data << "' reads of " << size;
                }
            }
        }
    }
}

// Occurrences that straddle, end on and start at the boundaries of reads of
// 16384 bytes and of the real read size, alone and back to back.
TEST(ReadLoop, OccurrencesAroundReadBoundaries)
{
    Counter counter;
    for (std::size_t read : {std::size_t{16384}, READ_SIZE}) {
        for (const std::string& needle : {"ab"s, "abcde"s, "xyzzy" + std::string(300, 'q') + "!"}) {
            const std::size_t n = needle.size();
            for (std::size_t boundary : {read, 2 * read, 3 * read - n + 1}) {
                for (std::ptrdiff_t shift :
                     {-static_cast<std::ptrdiff_t>(n), std::ptrdiff_t{-3}, std::ptrdiff_t{-1},
                      std::ptrdiff_t{0}, std::ptrdiff_t{1}}) {
                    std::string data(4 * read, '.');
                    std::size_t at =
                        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(boundary) + shift);
                    for (std::size_t k = 0; k < 3; ++k) {  // three back to back
                        data.replace(at + k * n, n, needle);
                    }
                    EXPECT_EQ(counter.count(needle, data, read), 3u)
                        << "needle of " << n << " at " << at << ", reads of " << read;
                }
            }
        }
    }
}

TEST(ReadLoop, LongestStringAcrossABoundary)
{
    Counter counter;
    std::mt19937 random(7);
    std::string needle(MAX_SEARCH_LENGTH, '\0');
    for (char& c : needle) {
        c = static_cast<char>(random());
    }
    for (std::size_t at : {READ_SIZE - 1023, READ_SIZE - 512, READ_SIZE - 1, READ_SIZE}) {
        std::string data(3 * READ_SIZE, 'z');
        data.replace(at, needle.size(), needle);
        EXPECT_EQ(counter.count(needle, data, READ_SIZE), 1u) << "at " << at;
        data.replace(at + 1024, needle.size(), needle);
        EXPECT_EQ(counter.count(needle, data, READ_SIZE), 2u) << "twice from " << at;
    }
    // The whole data is the string itself, read a byte at a time.
    EXPECT_EQ(counter.count(needle, needle, 1), 1u);
    EXPECT_EQ(counter.count(needle, needle.substr(1), 1), 0u);
}

// Random data over small alphabets, so that near misses and periodic runs
// are common, with needles taken from the data and from elsewhere.
TEST(ReadLoop, GeneratedInputsMatchTheReference)
{
    Counter counter;
    std::mt19937 random(2026);
    for (int round = 0; round < 400; ++round) {
        const int alphabet = 1 + static_cast<int>(random() % 4);
        const std::size_t size = random() % 3000;
        std::string data(size, 'a');
        const bool periodic = round % 5 == 0;
        const std::size_t period = 1 + random() % 5;
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>('a' + (periodic ? static_cast<int>(i % period) % alphabet
                                                        : static_cast<int>(random() % alphabet)));
        }
        std::size_t length = 1 + random() % (round % 10 == 0 ? 1024 : 12);
        std::string needle;
        if (size >= length && random() % 2 == 0) {
            needle = data.substr(random() % (size - length + 1), length);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                needle += static_cast<char>('a' + static_cast<int>(random() % alphabet));
            }
        }
        const std::size_t read_size = 1 + random() % (random() % 2 ? 40 : READ_SIZE);
        const std::uint64_t expected = naive_count(needle, data);
        EXPECT_EQ(reference_scan(needle, data, read_size), expected)
            << "reference, round " << round << " needle of " << length << " reads of " << read_size;
        EXPECT_EQ(counter.count(needle, data, read_size), expected)
            << "round " << round << " needle of " << length << " reads of " << read_size;
    }
}

// A file counted in place, in mapped windows of its own, counts as it reads:
// occurrences and runs that straddle a window's end, where the next window
// begins at the first start the last one left undecided, strings that can
// overlap themselves there. Windows of 16 KiB, reads of 1 KiB.
TEST(ReadLoop, MappedWindowsCountAsReads)
{
    if (!dos::HAS_MAPPING) {
        GTEST_SKIP() << "this platform reads files";
    }
    const Capacities small{.read_size = 1024, .map_from = 4096, .map_window = 16384};
    std::string data(2 * small.map_window + small.map_from + 1234, '.');
    std::mt19937 random(7);
    for (std::uint64_t end : {small.map_window, 2 * small.map_window}) {
        for (std::uint64_t at = end - 2100; at < end + 2100; ++at) {
            data[at] = random() % 3 == 0 ? 'b' : 'a';
        }
    }
    TempDir dir;
    const std::string path = dir.write("input", data);
    std::optional<dos::Handle> handle = dos::open_read_only(path);
    ASSERT_TRUE(handle.has_value());
    ScanBuffer buffer;
    for (const std::string& needle : {"a"s, "ab"s, "aa"s, "aba"s, "abab"s, "aaaa"s,
                                      data.substr(small.map_window - 500, 1024)}) {
        const SearchString search = make_search(needle);
        const Source source{.handle = *handle, .kind = Source::Kind::MAPPED, .capacities = small};
        Cursor cursor;
        EXPECT_EQ(count_on(kernel::prepare_string(search.view()), source, cursor, buffer),
                  naive_count(needle, data))
            << needle.substr(0, 10);
        EXPECT_FALSE(cursor.reading) << "a map failed";
    }
    dos::close(*handle);
}

TEST(ReadLoop, FailedReadGivesNoCount)
{
    ScanBuffer buffer;
    TempDir dir;
    // A directory opens read-only but cannot be read.
    std::optional<dos::Handle> handle = dos::open_read_only(dir.path());
    ASSERT_TRUE(handle.has_value());
    const Source source{.handle = *handle};
    Cursor cursor;
    const SearchString search = make_search("a");
    EXPECT_EQ(count_on(kernel::prepare_string(search.view()), source, cursor, buffer),
              std::nullopt);
    dos::close(*handle);
}

// The kernel leaves the filter for the dense count where candidates come
// often, and for Two-Way where they keep failing; where two filter bytes let
// through too many starts it takes three; it does so in some later read of
// the input, keeps to it, and the count stays exact, in every variant.
TEST(ReadLoop, MethodsSwitchAcrossReads)
{
    TempDir dir;
    std::string dense_data = std::string(5000, '.');
    for (int i = 0; i < 3000; ++i) {
        dense_data += "ab.";
    }
    const auto [adversarial_needle, adversarial_data] = duoscan::testing::adversarial(100, 400);
    // "that" filters on "ha", which these words hold at every fifth start.
    std::string near_that;
    for (int i = 0; i < 6000; ++i) {
        near_that += i % 97 == 0 ? "that " : "xhay ";
    }
    struct Case {
        std::string needle;
        std::string data;
        kernel::Method after_first;  // the method once the first read is counted
        kernel::Method method;       // and at the end
        bool three_filter_bytes = false;
    };
    using kernel::Method;
    for (const Case& c :
         {Case{"ab", dense_data, Method::FILTER, Method::DENSE},
          // The adversarial data defeats the filter within the first read.
          Case{adversarial_needle, adversarial_data, Method::TWO_WAY, Method::TWO_WAY},
          Case{"that", near_that, Method::FILTER, Method::FILTER, true}}) {
        const std::string path = dir.write("input", c.data);
        std::optional<dos::Handle> handle = dos::open_read_only(path);
        ASSERT_TRUE(handle.has_value());
        const SearchString search = make_search(c.needle);
        ScanBuffer buffer;
        for (const kernel::Variant& variant : kernel::runnable_variants()) {
            const PreparedString prepared = kernel::prepare_string(search.view(), variant);
            const Capacities reads{.read_size = 4096};
            const Source source{
                .handle = *handle, .kind = Source::Kind::AT_OFFSETS, .capacities = reads};
            Cursor cursor;
            // A variant that matches the string exactly keeps no statistics
            // for it: only its count is checked.
            const bool switches = c.needle.size() > variant.exact_up_to;
            // The first read begins with the filter, on two bytes.
            EXPECT_EQ(kernel::next_method(prepared, cursor.kernel), Method::FILTER);
            std::optional<std::uint64_t> first = count_on(prepared, source, cursor, buffer, 4096);
            ASSERT_TRUE(first.has_value()) << variant.name;
            if (switches) {
                EXPECT_EQ(kernel::next_method(prepared, cursor.kernel), c.after_first)
                    << variant.name;
            }
            EXPECT_FALSE(cursor.kernel.filter.three) << variant.name;
            std::optional<std::uint64_t> rest = count_on(prepared, source, cursor, buffer);
            ASSERT_TRUE(rest.has_value()) << variant.name;
            EXPECT_EQ(*first + *rest, naive_count(c.needle, c.data)) << variant.name;
            if (switches) {
                EXPECT_EQ(kernel::next_method(prepared, cursor.kernel), c.method) << variant.name;
                EXPECT_EQ(cursor.kernel.filter.three, c.three_filter_bytes) << variant.name;
            }
        }
        dos::close(*handle);
    }
}

}  // namespace
}  // namespace duoscan::scan
