// Every variant of the counting kernel (portable, and the vector ones this
// processor runs) and the Two-Way search, against the naive count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/methods.h"
#include "seeds.h"

namespace duoscan::kernel {
namespace {

using duoscan::testing::make_search;
using duoscan::testing::naive_count;

const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

struct Counted {
    std::uint64_t count = 0;
    std::size_t resume = 0;
    bool two_way = false;
};

Counted count_with(const Variant& variant, std::string_view needle_text, std::string_view data,
                   std::size_t from = 0)
{
    SearchString search = make_search(needle_text);
    PreparedString needle = prepare_string(search.view());
    KernelState state;
    Counted c;
    c.resume =
        needle.length == 1
            ? variant.count_byte(needle.bytes[0], bytes_of(data), data.size(), from, c.count)
            : variant.count_filtered(needle, state, bytes_of(data), data.size(), from, c.count);
    c.two_way = state.two_way;
    return c;
}

Counted count_two_way(const Variant& variant, std::string_view needle_text, std::string_view data)
{
    SearchString search = make_search(needle_text);
    PreparedString needle = prepare_string(search.view());
    Counted c;
    c.resume = variant.count_two_way(needle, bytes_of(data), data.size(), 0, c.count);
    return c;
}

// The start count_in returns where no shift of Two-Way is involved: behind
// the last occurrence of a leftmost, non-overlapping scan from `from`, and at
// least size - length + 1; `from` when no start at or after it has room.
std::size_t naive_resume(std::string_view needle, std::string_view data, std::size_t from = 0)
{
    const std::size_t n = needle.size();
    if (data.size() < n || from > data.size() - n) {
        return from;
    }
    std::size_t behind_last = 0;
    for (std::size_t at = from; at + n <= data.size();) {
        if (data.compare(at, n, needle) == 0) {
            behind_last = at + n;
            at += n;
        } else {
            ++at;
        }
    }
    return std::max(behind_last, data.size() - n + 1);
}

// The dense count, for the strings that allow it; nothing for the others.
std::optional<std::uint64_t> count_dense(const Variant& variant, std::string_view needle_text,
                                         std::string_view data)
{
    SearchString search = make_search(needle_text);
    PreparedString needle = prepare_string(search.view());
    if (!needle.dense_allowed) {
        return std::nullopt;
    }
    std::uint64_t count = 0;
    std::size_t resume = variant.count_dense(needle, bytes_of(data), data.size(), 0, count);
    EXPECT_EQ(resume, naive_resume(needle_text, data)) << variant.name;
    return count;
}

// What count_in promises about the start it returns.
void expect_resume_in_range(const Counted& c, std::size_t length, std::size_t size,
                            const std::string& context)
{
    if (size >= length) {
        EXPECT_GE(c.resume, size - length + 1) << context;
    }
    EXPECT_LE(c.resume, size) << context;
}

TEST(Kernel, SeedsAtEveryAlignment)
{
    for (const Variant& variant : runnable_variants()) {
        for (const auto& seed : duoscan::testing::seeds()) {
            const char pad = seed.needle.find('-') == std::string::npos ? '-' : '+';
            // Up to 70 bytes before and after move each occurrence across the
            // 16- and 32-byte blocks and into the scalar tail.
            for (std::size_t before = 0; before < 70; before += 3) {
                for (std::size_t after : {0, 1, 31, 33}) {
                    std::string data =
                        std::string(before, pad) + seed.data + std::string(after, pad);
                    Counted c = count_with(variant, seed.needle, data);
                    std::string context = std::string{variant.name} + " needle '" + seed.needle +
                                          "' padded " + std::to_string(before);
                    EXPECT_EQ(c.count, seed.count) << context;
                    expect_resume_in_range(c, seed.needle.size(), data.size(), context);
                    if (data.size() >= seed.needle.size()) {
                        EXPECT_EQ(count_dense(variant, seed.needle, data).value_or(seed.count),
                                  seed.count)
                            << context << " (dense)";
                    }
                    if (seed.needle.size() >= 2) {
                        EXPECT_EQ(count_two_way(variant, seed.needle, data).count, seed.count)
                            << context << " (Two-Way)";
                    }
                }
            }
        }
    }
}

std::string generate(std::mt19937& random, std::size_t size, int alphabet, std::size_t period)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        int symbol = period > 0 ? static_cast<int>(i % period) % alphabet
                                : static_cast<int>(random() % static_cast<unsigned>(alphabet));
        data[i] = static_cast<char>(alphabet == 256 ? symbol : 'a' + symbol);
    }
    return data;
}

// Every needle length from 1 to 1024, over data that makes near misses common.
TEST(Kernel, EveryLengthAgainstNaiveCount)
{
    std::mt19937 random(11);
    const std::vector<Variant> variants = runnable_variants();
    for (std::size_t length = 1; length <= MAX_SEARCH_LENGTH; ++length) {
        const int alphabet = length % 3 == 0 ? 256 : 2 + static_cast<int>(length % 2);
        const std::size_t period = length % 4 == 0 ? 1 + length % 7 : 0;
        std::string data = generate(random, 2 * length + random() % 400, alphabet, period);
        // A needle from the data itself, perturbed now and then so it nearly matches.
        std::size_t at = random() % (data.size() - length + 1);
        std::string needle = data.substr(at, length);
        if (length % 5 == 0) {
            needle[random() % length] ^= 1;
        }
        const std::uint64_t expected = naive_count(needle, data);
        std::size_t from = random() % (data.size() + 1);
        const std::uint64_t expected_from =
            naive_count(needle, std::string_view{data}.substr(from));
        for (const Variant& variant : variants) {
            std::string context = std::string{variant.name} + " length " + std::to_string(length);
            Counted c = count_with(variant, needle, data);
            EXPECT_EQ(c.count, expected) << context;
            expect_resume_in_range(c, length, data.size(), context);
            EXPECT_EQ(count_with(variant, needle, data, from).count, expected_from)
                << context << " from " << from;
            EXPECT_EQ(count_dense(variant, needle, data).value_or(expected), expected)
                << context << " (dense)";
        }
        for (const Variant& variant : variants) {
            if (length >= 2) {
                Counted c = count_two_way(variant, needle, data);
                EXPECT_EQ(c.count, expected) << variant.name << " two-way, length " << length;
                expect_resume_in_range(c, length, data.size(), "two-way");
            }
        }
    }
}

// Short borderless strings over every small pattern of data, where the
// dense count is the one taken after the first buffer.
TEST(Kernel, DenseCountOfShortStrings)
{
    std::mt19937 random(3);
    for (const std::string needle : {"ab", "ba", "abc", "the", "abcd", "abbb", "\r\n"}) {
        for (int round = 0; round < 200; ++round) {
            std::string data = generate(random, 100 + random() % 200, 2 + round % 3, 0);
            if (round % 2 == 0) {
                data += needle + needle + "x" + needle;
            }
            for (const Variant& variant : runnable_variants()) {
                std::optional<std::uint64_t> dense = count_dense(variant, needle, data);
                ASSERT_TRUE(dense.has_value()) << needle;
                EXPECT_EQ(*dense, naive_count(needle, data)) << variant.name << " " << needle;
            }
        }
    }
}

TEST(Kernel, TwoWayOnPeriodicStrings)
{
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        // Strings made of a short word repeated, with a different tail now and
        // then, in data made of the same word with breaks.
        std::string word = generate(random, 1 + random() % 4, 2, 0);
        std::string needle;
        std::size_t length = 2 + random() % 60;
        while (needle.size() < length) {
            needle += word;
        }
        needle.resize(length);
        if (round % 3 == 0) {
            needle.back() = needle.back() == 'a' ? 'b' : 'a';
        }
        std::string data;
        while (data.size() < 500) {
            data += random() % 8 == 0 ? "b" : word;
        }
        for (const Variant& variant : runnable_variants()) {
            EXPECT_EQ(count_two_way(variant, needle, data).count, naive_count(needle, data))
                << variant.name << " needle " << needle << " data " << data;
        }
    }
}

// Inputs built to defeat the filter: it gives way to Two-Way and the count
// stays right. A variant that matches the string exactly has no filter to
// defeat.
TEST(Kernel, FilterGivesWayOnAdversarialInput)
{
    // A long string, and one short enough to be compared in one piece.
    for (auto [pairs, blocks] : {std::pair{511, 40}, std::pair{7, 4000}}) {
        const auto [needle, data] = duoscan::testing::adversarial(pairs, blocks);
        for (const Variant& variant : runnable_variants()) {
            Counted c = count_with(variant, needle, data);
            EXPECT_EQ(c.two_way, needle.size() > variant.exact_up_to)
                << variant.name << " " << needle.size();
            EXPECT_EQ(c.count, naive_count(needle, data)) << variant.name << " " << needle.size();
        }
    }

    // The filter itself copes with a string whose rare byte never occurs.
    const std::string one_b = std::string(1022, 'a') + "ba";
    const std::string all_a(1 << 16, 'a');
    for (const Variant& variant : runnable_variants()) {
        EXPECT_EQ(count_with(variant, one_b, all_a).count, 0u) << variant.name;
        EXPECT_EQ(count_with(variant, one_b, all_a + one_b).count, 1u) << variant.name;
    }
}

// The shortest shift at which the string matches itself: its length when it
// has no border.
std::size_t shortest_period(std::string_view needle)
{
    std::size_t p = 1;
    while (p < needle.size() && needle.substr(p) != needle.substr(0, needle.size() - p)) {
        ++p;
    }
    return p;
}

// Two occurrences as close as they can come ("efinefine", "=====" for
// "===="), put at every offset across the 64-byte blocks and the ends the
// vector loops hand over at, in data at several alignments, counted from
// starts and to ends around them: every variant, by the filter and densely,
// gives the naive count and start.
TEST(Kernel, OverlappingDoublesAroundEveryBoundary)
{
    const std::vector<Variant> variants = runnable_variants();
    const std::vector<std::string> needles = {"ab",
                                              "aa",
                                              "aba",
                                              "the",
                                              "efine",
                                              "that",
                                              "====",
                                              "abcabc",
                                              "abcdefa",
                                              "#include",
                                              std::string(16, '*'),
                                              "Free Software Fo",
                                              std::string(40, 'a') + "ba",
                                              std::string(31, 'x') + "y" + std::string(32, 'x'),
                                              std::string(65, '=')};
    alignas(64) static char buffer[64 + 400];
    for (const std::string& needle : needles) {
        const std::string twice = needle + needle.substr(needle.size() - shortest_period(needle));
        for (std::size_t alignment : {0, 1, 7, 32, 63}) {
            for (std::size_t at = 0; at + twice.size() <= 260; ++at) {
                std::string text(260, '-');
                text.replace(at, twice.size(), twice);
                std::memcpy(buffer + alignment, text.data(), text.size());
                const std::string_view data{buffer + alignment, text.size()};
                for (std::size_t size : {data.size(), at + twice.size(), at + twice.size() - 1}) {
                    for (std::size_t from : {std::size_t{0}, at, at + 1, at + 3}) {
                        const std::string_view seen = data.substr(0, size);
                        if (from > size) {
                            continue;
                        }
                        const std::uint64_t expected = naive_count(needle, seen.substr(from));
                        const std::size_t resume = naive_resume(needle, seen, from);
                        for (const Variant& variant : variants) {
                            const SearchString search = make_search(needle);
                            const PreparedString prepared = prepare_string(search.view(), variant);
                            for (bool dense : {false, true}) {
                                KernelState state;
                                if (dense) {  // what a count that has seen many candidates does
                                    state.candidates = 1;
                                    state.positions = 1;
                                }
                                std::uint64_t count = 0;
                                EXPECT_EQ(
                                    count_in(prepared, state, bytes_of(seen), size, from, count),
                                    resume)
                                    << variant.name << " '" << needle << "' at " << at
                                    << " aligned " << alignment << " from " << from << " to "
                                    << size;
                                EXPECT_EQ(count, expected)
                                    << variant.name << " '" << needle << "' at " << at
                                    << " aligned " << alignment << " from " << from << " to "
                                    << size;
                            }
                        }
                    }
                }
            }
        }
    }
}

// An occurrence that runs into the next block, then blocks with nothing in
// them (which a variant may pass over unseen), then another occurrence: what
// the first covered must not be held against the second.
TEST(Kernel, CoverEndsWithTheNextBlock)
{
    const std::vector<Variant> variants = runnable_variants();
    for (const std::string& needle :
         {std::string(16, '*'), std::string("abcdefa"), std::string("efine"),
          std::string(31, 'x') + "y" + std::string(32, 'x')}) {
        for (std::size_t before = 0; before < 128; ++before) {
            for (std::size_t gap = 320; gap < 460; ++gap) {
                const std::string data = std::string(before, '-') + needle + std::string(gap, '-') +
                                         needle + std::string(64, '-');
                for (const Variant& variant : variants) {
                    const SearchString search = make_search(needle);
                    const PreparedString prepared = prepare_string(search.view(), variant);
                    KernelState state;
                    std::uint64_t count = 0;
                    ASSERT_EQ(count_in(prepared, state, bytes_of(data), data.size(), 0, count),
                              naive_resume(needle, data))
                        << variant.name << " '" << needle << "' after " << before << ", gap "
                        << gap;
                    ASSERT_EQ(count, 2u) << variant.name << " '" << needle << "' after " << before
                                         << ", gap " << gap;
                }
            }
        }
    }
}

// Strings that are counted a block at a time, in data over their own two
// bytes, where most blocks hold many candidates: near misses at the first
// and the last byte, and strings that overlap themselves.
TEST(Kernel, BlocksFullOfCandidates)
{
    std::mt19937 random(23);
    const std::vector<Variant> variants = runnable_variants();
    for (std::size_t length = 2; length <= 66; ++length) {
        for (int round = 0; round < 4; ++round) {
            std::string data = generate(random, 1500 + random() % 64, 2, round == 3 ? 3 : 0);
            std::string needle = data.substr(random() % 1000, length);
            if (round == 1) {
                needle.back() = needle.back() == 'a' ? 'b' : 'a';
            }
            if (round == 2) {
                needle.front() = needle.front() == 'a' ? 'b' : 'a';
            }
            const std::size_t from = random() % 70;
            for (const Variant& variant : variants) {
                const SearchString search = make_search(needle);
                const PreparedString prepared = prepare_string(search.view(), variant);
                KernelState state;
                std::uint64_t count = 0;
                const std::size_t resume =
                    count_in(prepared, state, bytes_of(data), data.size(), from, count);
                EXPECT_EQ(count, naive_count(needle, std::string_view{data}.substr(from)))
                    << variant.name << " '" << needle << "' round " << round;
                if (!state.two_way) {
                    EXPECT_EQ(resume, naive_resume(needle, data, from)) << variant.name;
                }
            }
        }
    }
}

// The tests above take every variant this processor runs; the widest is
// the one the program runs, and where it is missing the run says so.
TEST(Kernel, WidestVariantIsTheOneThatRuns)
{
    const std::vector<Variant> variants = runnable_variants();
    std::string names;
    for (const Variant& variant : variants) {
        names += std::string{names.empty() ? "" : ", "} + variant.name;
    }
    EXPECT_STREQ(fastest_variant().name, variants.back().name) << names;
    if (names.find("avx512") == std::string::npos) {
        GTEST_SKIP() << "no AVX-512 (BW and VBMI, with the system's support) here: the avx512 "
                        "variant was not tested; the variants tested: "
                     << names;
    }
}

// A start past the end of the data decides nothing and counts nothing, in
// every method: the one-byte count once walked off the end of its data.
TEST(Kernel, StartPastTheEndCountsNothing)
{
    const std::string data(300, 'a');
    for (const Variant& variant : runnable_variants()) {
        for (const std::string& needle : {std::string{"a"}, std::string{"ab"}, std::string{"aa"}}) {
            SearchString search = make_search(needle);
            PreparedString prepared = prepare_string(search.view());
            KernelState state;
            for (std::size_t from : {data.size() + 1, data.size() + 200}) {
                std::uint64_t count = 0;
                const std::size_t resume =
                    prepared.length == 1
                        ? variant.count_byte(prepared.bytes[0], bytes_of(data), 10, from, count)
                        : variant.count_filtered(prepared, state, bytes_of(data), 10, from, count);
                EXPECT_EQ(count, 0u) << variant.name << " " << needle << " from " << from;
                EXPECT_EQ(resume, from) << variant.name << " " << needle;
                count = 0;
                EXPECT_EQ(variant.count_two_way(prepared, bytes_of(data), 10, from, count), from);
                EXPECT_EQ(count, 0u) << variant.name << " two-way " << needle;
            }
        }
    }
}

// One contract for the start count_in returns, and the same start and count
// from every variant, through count_in itself: strings that are counted by
// the filter, densely and by one byte, at the ends of data one byte either
// side of a vector's width, where the vector loops hand over to the scalar
// ones (such as "ab" at the end of 17 or 33 bytes), with two filter bytes and
// with three.
TEST(Kernel, EveryVariantReturnsTheSameStart)
{
    std::mt19937 random(17);
    const std::vector<Variant> variants = runnable_variants();
    for (int round = 0; round < 3000; ++round) {
        const std::size_t size =
            std::vector<std::size_t>{15, 16, 17, 31, 32, 33, 63, 64, 65, 129}[random() % 10] +
            random() % 2;
        std::string data(size, 'a');
        for (char& c : data) {
            c = static_cast<char>('a' + random() % 3);
        }
        std::string needle;
        const std::size_t length = 1 + random() % 5;
        for (std::size_t k = 0; k < length; ++k) {
            needle += static_cast<char>('a' + random() % 3);
        }
        if (round % 3 == 0) {
            data.replace(size - length, length, needle);  // an occurrence at the very end
        }
        const SearchString search = make_search(needle);
        const std::size_t from = random() % 4;
        // Three different offsets, for strings of three bytes or more.
        std::vector<std::size_t> offsets(length);
        for (std::size_t k = 0; k < length; ++k) {
            offsets[k] = k;
        }
        std::shuffle(offsets.begin(), offsets.end(), random);
        for (int mode = 0; mode < 4; ++mode) {
            if (mode == 2 && length < 3) {
                continue;
            }
            std::optional<std::pair<std::size_t, std::uint64_t>> first;
            for (const Variant& variant : variants) {
                const PreparedString prepared = prepare_string(search.view(), variant);
                KernelState state;
                if (mode == 1) {  // what a count that has seen many candidates does
                    state.candidates = 1;
                    state.positions = 1;
                }
                if (mode == 2) {  // three filter bytes, as the data may choose them
                    state.filter = {offsets[0], offsets[1], offsets[2], true};
                }
                if (mode == 3) {  // what a count that has given up the filter does
                    state.two_way = true;
                }
                std::uint64_t count = 0;
                const std::size_t resume =
                    count_in(prepared, state, bytes_of(data), size, from, count);
                const std::string context = std::string{variant.name} + " '" + needle + "' in '" +
                                            data + "' from " + std::to_string(from);
                EXPECT_EQ(count, naive_count(needle, std::string_view{data}.substr(from)))
                    << context;
                const std::size_t plain = naive_resume(needle, data, from);
                if (!state.two_way) {
                    EXPECT_EQ(resume, plain) << context;
                } else {
                    // Two-Way's shifts may carry the start further, but only
                    // over starts that cannot be occurrences whatever
                    // follows: where the rest of the data is no prefix of
                    // the string.
                    EXPECT_GE(resume, plain) << context;
                    EXPECT_LE(resume, size) << context;
                    for (std::size_t start = plain; start < resume && start < size; ++start) {
                        EXPECT_FALSE(needle.starts_with(std::string_view{data}.substr(start)))
                            << context << ": passed over " << start;
                    }
                }
                if (!first) {
                    first = std::pair{resume, count};
                } else {
                    EXPECT_EQ(resume, first->first) << context;
                    EXPECT_EQ(count, first->second) << context;
                }
            }
        }
    }
}

}  // namespace
}  // namespace duoscan::kernel
