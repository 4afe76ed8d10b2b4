// Cases with a known count, and a count so simple it is unlikely to be
// wrong, shared by the kernel and scan tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace duoscan::testing {

// A search string of these bytes (at most MAX_SEARCH_LENGTH).
inline SearchString make_search(std::string_view text)
{
    SearchString search;
    std::memcpy(search.bytes.data(), text.data(), text.size());
    search.length = text.size();
    return search;
}

// Leftmost, non-overlapping occurrences, counted over the whole data.
inline std::uint64_t naive_count(std::string_view needle, std::string_view data)
{
    std::uint64_t count = 0;
    for (std::size_t at = data.find(needle); at != std::string_view::npos;
         at = data.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Built to defeat the filter: a string of `pairs` times "ab" and then "aa",
// and data of `blocks` near misses, each those pairs and then "aa" in every
// seventh block, "ab" in the others. Every start passes any two bytes, and
// nearly every comparison fails late.
struct Adversarial {
    std::string needle;
    std::string data;
};

inline Adversarial adversarial(std::size_t pairs, std::size_t blocks)
{
    std::string near_miss;
    for (std::size_t i = 0; i < pairs; ++i) {
        near_miss += "ab";
    }
    Adversarial built{near_miss + "aa", {}};
    for (std::size_t block = 0; block < blocks; ++block) {
        built.data += near_miss + (block % 7 == 0 ? "aa" : "ab");
    }
    return built;
}

struct Seed {
    std::string needle;
    std::string data;
    std::uint64_t count;
};

inline const std::vector<Seed>& seeds()
{
    using namespace std::string_literals;
    static const std::vector<Seed> table = {
        {"aa", "aaaa", 2},
        {"aa", "aaa", 1},
        {"aba", "ababa", 1},
        {"aaa", "aaaaaaa", 2},
        {"ab", "xxabyyab", 2},
        {"abc", "", 0},
        {"abc", "ab", 0},
        {"abc", "abc", 1},
        {"x", "xxxxx", 5},
        {"x", "", 0},
        {"\r\n", "a\r\n\r\nb\n\r", 2},
        {"\0\0"s, "\0\0\0\0\0"s, 2},
        {"\x1a"s,
         "a\x1a"
         "b\x1a"s,
         2},
        {"\xff\xfe"s, "\xff\xff\xfe\xfe\xff\xfe"s, 2},
        {"abab", "abababab", 2},
        {"abab", "abababa", 1},
        {"aab", "aaab", 1},
        {"the", "the other then theme", 4},
        {"Hello again", "Hello again Hello againHello again", 3},
        {"0123456789abcdefX", "0123456789abcdefX0123456789abcdef0123456789abcdefX", 2},
        {std::string(40, 'q'), std::string(100, 'q'), 2},
    };
    return table;
}

}  // namespace duoscan::testing
