// The kernel's methods, of which every variant (portable, SSE2, AVX2,
// AVX-512) is built: the record of one variant, and the method templates
// that the vector variants instantiate.
// Everything here that a vector file compiles lives in an unnamed namespace,
// so that code built for AVX2 or AVX-512 can never stand in for another
// variant's copy of the same function.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/kernel.h"

namespace duoscan::kernel {

// One variant of the kernel: its counting functions for each method.
struct Variant {
    const char* name;
    // Strings up to this length are matched exactly, whichever method
    // counts them: the filter's statistics (KernelState) are not kept for
    // them, and the method chosen makes no difference.
    std::size_t exact_up_to;
    std::size_t (*count_byte)(Byte, const Byte*, std::size_t, std::size_t, std::uint64_t&);
    std::size_t (*count_filtered)(const PreparedString&, KernelState&, const Byte*, std::size_t,
                                  std::size_t, std::uint64_t&);
    std::size_t (*count_two_way)(const PreparedString&, const Byte*, std::size_t, std::size_t,
                                 std::uint64_t&);
    std::size_t (*count_dense)(const PreparedString&, const Byte*, std::size_t, std::size_t,
                               std::uint64_t&);
};

// Every variant built in that this processor runs, the portable one first,
// so that the tests can check each of them.
std::vector<Variant> runnable_variants();

namespace detail {

// Higher for bytes that data holds more often (kernel/prepare.cpp).
int commonness(Byte byte);

// The portable and linear pieces (kernel/count.cpp).
std::size_t count_byte_scalar(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                              std::uint64_t& count);
std::size_t count_filtered_scalar(const PreparedString& needle, KernelState& state,
                                  const Byte* data, std::size_t size, std::size_t from,
                                  std::uint64_t& count);
std::size_t count_two_way_scalar(const PreparedString& needle, const Byte* data, std::size_t size,
                                 std::size_t from, std::uint64_t& count);
std::size_t count_dense_scalar(const PreparedString& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count);

// The scalar loops, which run everywhere (kernel/count.cpp).
const Variant& portable_variant();

}  // namespace detail

namespace {

// Bit counts through the compiler's builtins, not <bit>: a library template
// instantiated here would be an inline function with external linkage, which
// the linker may take from the AVX2 file for every caller (an unoptimised
// build calls them).
inline int trailing_zeros(std::uint64_t v) { return __builtin_ctzll(v); }
inline int leading_zeros(std::uint64_t v) { return __builtin_clzll(v); }
inline int ones(std::uint32_t v) { return __builtin_popcount(v); }
inline int ones64(std::uint64_t v) { return __builtin_popcountll(v); }
inline std::size_t larger(std::size_t a, std::size_t b) { return a > b ? a : b; }

template <class T>
T load(const Byte* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Whole-string comparison. Short strings are compared with two overlapping
// loads, without a branch on their bytes, which costs the same whatever
// their length and whatever they hold.
template <class T>
bool same_ends(const Byte* a, const Byte* b, std::size_t n)
{
    T head = load<T>(a) ^ load<T>(b);
    T tail = load<T>(a + n - sizeof(T)) ^ load<T>(b + n - sizeof(T));
    return (head | tail) == 0;
}

inline bool same_bytes(const Byte* a, const Byte* b, std::size_t n)
{
    if (n > 16) {
        return std::memcmp(a, b, n) == 0;
    }
    if (n >= 8) {
        return same_ends<std::uint64_t>(a, b, n);
    }
    if (n >= 4) {
        return same_ends<std::uint32_t>(a, b, n);
    }
    if (n >= 2) {
        return same_ends<std::uint16_t>(a, b, n);
    }
    return *a == *b;
}

// The filter is given up once failed comparisons have cost more than a
// quarter of a comparison unit per position looked at, past a small floor;
// a unit stands for 64 bytes compared. The quarter, the floor and the unit
// are chosen, not tuned. Ordinary data stays far below them: in 62 MB of C
// headers none of "the", "that", "return", "0x1000", "====", "include" and
// "Hello again" left the filter, while the adversarial inputs of the tests
// and of bench/run do.
constexpr std::uint64_t FILTER_COST_FLOOR = 4096;

inline std::uint64_t failed_compare_cost(std::size_t length) { return 1 + length / 64; }

inline bool filter_too_costly(const KernelState& state, std::uint64_t positions)
{
    return state.verify_cost > (state.positions + positions) / 4 + FILTER_COST_FLOOR;
}

// The offsets the filter tests: the string's own two until the data has
// chosen three.
inline FilterOffsets filter_offsets(const PreparedString& needle, const KernelState& state)
{
    return state.filter.three ? state.filter : FilterOffsets{needle.rare1, needle.rare2};
}

// The first i in [from, to) where a[i] != b[i], or `to`. Eight bytes are
// compared at a time; the lowest differing byte of a word is its first.
inline std::size_t first_difference(const Byte* a, const Byte* b, std::size_t from, std::size_t to)
{
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        std::uint64_t diff = load<std::uint64_t>(a + i) ^ load<std::uint64_t>(b + i);
        if (diff != 0) {
            int bit = std::endian::native == std::endian::little ? trailing_zeros(diff)
                                                                 : leading_zeros(diff);
            return i + static_cast<std::size_t>(bit / 8);
        }
    }
    while (i < to && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Scanning down from `to`: the smallest k >= from such that a[k..to) and
// b[k..to) are equal.
inline std::size_t equal_tail_start(const Byte* a, const Byte* b, std::size_t from, std::size_t to)
{
    std::size_t k = to;
    for (; k >= from + 8; k -= 8) {
        std::uint64_t diff = load<std::uint64_t>(a + k - 8) ^ load<std::uint64_t>(b + k - 8);
        if (diff != 0) {
            int bit = std::endian::native == std::endian::little ? leading_zeros(diff)
                                                                 : trailing_zeros(diff);
            return k - static_cast<std::size_t>(bit / 8);
        }
    }
    while (k > from && a[k - 1] == b[k - 1]) {
        --k;
    }
    return k;
}

// The first start in [start, end) whose bytes at the needle's skip offsets
// are the string's there, or `end`: no start before it can be an occurrence.
struct ScalarSkip {
    static std::size_t next(const PreparedString& needle, const Byte* data, std::size_t start,
                            std::size_t end)
    {
        const Byte first = needle.bytes[needle.skip1];
        const Byte second = needle.bytes[needle.skip2];
        while (start < end &&
               (data[start + needle.skip1] != first || data[start + needle.skip2] != second)) {
            ++start;
        }
        return start;
    }
};

// Two or three bytes of the string, at their offsets, against the data a
// vector at a time: one bit per start whose bytes there are all the
// string's.
template <class V, bool THREE = false>
struct ByteFilter {
    ByteFilter(const PreparedString& needle, const FilterOffsets& at, const Byte* data)
        : first(V::splat(needle.bytes[at.first])),
          second(V::splat(needle.bytes[at.second])),
          third(V::splat(needle.bytes[at.third])),
          first_at(data + at.first),
          second_at(data + at.second),
          third_at(data + at.third)
    {
    }

    typename V::Vec hits(std::size_t start) const
    {
        typename V::Vec two = V::both(first_at + start, first, second_at + start, second);
        if constexpr (THREE) {
            return V::intersect(two, V::equal(third_at + start, third));
        }
        return two;
    }

    // The candidates among the starts [start, start + WIDTH).
    std::uint32_t mask(std::size_t start) const { return V::mask(hits(start)); }

    // Skips four vectors at a time while they hold no candidate; returns the
    // first start of four vectors that do, or where fewer than four remain
    // before `end`.
    std::size_t skip_quiet(std::size_t start, std::size_t end) const
    {
        constexpr std::size_t W = V::WIDTH;
        while (start + 4 * W <= end) {
            typename V::Vec any = V::either(V::either(hits(start), hits(start + W)),
                                            V::either(hits(start + 2 * W), hits(start + 3 * W)));
            if (!V::is_zero(any)) {
                break;
            }
            start += 4 * W;
        }
        return start;
    }

    typename V::Vec first;
    typename V::Vec second;
    typename V::Vec third;
    const Byte* first_at;
    const Byte* second_at;
    const Byte* third_at;
};

template <class V>
struct VectorSkip {
    static std::size_t next(const PreparedString& needle, const Byte* data, std::size_t start,
                            std::size_t end)
    {
        const ByteFilter<V> filter(needle, {needle.skip1, needle.skip2}, data);
        for (start = filter.skip_quiet(start, end); start + V::WIDTH <= end; start += V::WIDTH) {
            std::uint32_t mask = filter.mask(start);
            if (mask != 0) {
                return start + static_cast<std::size_t>(trailing_zeros(mask));
            }
        }
        return ScalarSkip::next(needle, data, start, end);
    }
};

// Two-Way: compare the right part from the critical position on, then the
// left part backwards. A mismatch on the right allows a shift past it; a
// mismatch on the left, a shift by the period, remembering for a periodic
// string what is known to match. Each byte of data is compared at most twice,
// so the search is linear whatever the string and the data; the comparisons
// go a word at a time.
//
// Whenever nothing is remembered, the search first skips the starts whose
// bytes at two offsets of the right part differ from the string's (a start
// that cannot match is one Two-Way would pass over too). That keeps the
// bound and makes the search run at the filter's speed wherever the right
// part is rare in the data.
template <class Skip>
std::size_t count_two_way_with(const PreparedString& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count)
{
    const Byte* x = needle.bytes;
    const std::size_t n = needle.length;
    const std::size_t critical = needle.critical;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;
    std::size_t start = from;
    std::size_t memory = 0;  // bytes at the front known to match (periodic strings)
    while (start < end) {
        if (memory == 0) {
            start = Skip::next(needle, data, start, end);
            if (start == end) {
                break;
            }
        }
        const Byte* y = data + start;
        std::size_t i = first_difference(x, y, larger(critical, memory), n);
        if (i < n) {
            start += i - critical + 1;
            memory = 0;
        } else if (equal_tail_start(x, y, memory, critical) <= memory) {
            ++count;
            start += n;
            memory = 0;
        } else {
            start += needle.period;
            memory = needle.periodic ? n - needle.period : 0;
        }
    }
    return start;
}

template <class V>
std::size_t count_two_way_vector(const PreparedString& needle, const Byte* data, std::size_t size,
                                 std::size_t from, std::uint64_t& count)
{
    return count_two_way_with<VectorSkip<V>>(needle, data, size, from, count);
}

// Dense occurrences of a short string without a border: every byte of it
// is compared a vector at a time, which gives the exact starts, and as no
// two occurrences can overlap their number is the count of set bits.
template <class V, std::size_t N>
std::size_t count_dense_n(const PreparedString& needle, const Byte* data, std::size_t size,
                          std::size_t from, std::uint64_t& count)
{
    if (size < N || from > size - N) {
        return from;
    }
    const std::size_t end = size - N + 1;
    typename V::Vec wanted[N];
    for (std::size_t k = 0; k < N; ++k) {
        wanted[k] = V::splat(needle.bytes[k]);
    }
    std::uint64_t found = 0;
    std::size_t start = from;
    for (; start + V::WIDTH <= end; start += V::WIDTH) {
        typename V::Vec hits = V::equal(data + start, wanted[0]);
        for (std::size_t k = 1; k < N; ++k) {
            hits = V::intersect(hits, V::equal(data + start + k, wanted[k]));
        }
        found += static_cast<std::uint64_t>(ones(V::mask(hits)));
    }
    count += found;
    // The vectors left the last occurrence's end unknown: it matters only
    // for one that starts among the last N - 1 starts they looked at.
    std::size_t behind_last = 0;
    for (std::size_t k = start > from + N - 1 ? start - (N - 1) : from; k < start; ++k) {
        behind_last = same_bytes(data + k, needle.bytes, N) ? k + N : behind_last;
    }
    return larger(detail::count_dense_scalar(needle, data, size, start, count), behind_last);
}

template <class V>
std::size_t count_dense_vector(const PreparedString& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count)
{
    switch (needle.length) {
    case 2:
        return count_dense_n<V, 2>(needle, data, size, from, count);
    case 3:
        return count_dense_n<V, 3>(needle, data, size, from, count);
    default:
        return count_dense_n<V, 4>(needle, data, size, from, count);
    }
}

// Counts bytes equal to `byte`, four vectors at a time: a lane equal to the
// byte compares as -1, four such lanes add up to at most -4, and each lane
// of an 8-bit accumulator takes 63 of those sums before the lanes are added
// up into the count.
template <class V>
std::size_t count_byte_vector(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                              std::uint64_t& count)
{
    if (from > size) {
        return from;
    }
    constexpr std::size_t STEP = 4 * V::WIDTH;
    const typename V::Vec wanted = V::splat(byte);
    std::size_t at = from;
    std::uint64_t found = 0;
    while (size - at >= STEP) {
        std::size_t steps = (size - at) / STEP;
        if (steps > 63) {
            steps = 63;
        }
        typename V::Vec lanes = V::zero();
        for (std::size_t k = 0; k < steps; ++k, at += STEP) {
            const Byte* p = data + at;
            lanes =
                V::sub(lanes, V::add(V::add(V::equal(p, wanted), V::equal(p + V::WIDTH, wanted)),
                                     V::add(V::equal(p + 2 * V::WIDTH, wanted),
                                            V::equal(p + 3 * V::WIDTH, wanted))));
        }
        found += V::sum_lanes(lanes);
    }
    count += found;
    return detail::count_byte_scalar(byte, data, size, at, count);
}

// The filter: one mask bit per start whose two (or three) rare bytes match,
// then a full comparison for each, leftmost first. Most of the data usually
// holds no candidate at all, so a tight loop first skips four vectors at a
// time.
//
// A string of up to 16 bytes is compared in constant time (same_bytes: two
// overlapping loads), so its candidates are decided without a branch on
// the comparison, a word of 64 starts at a time: a match counts where it
// starts behind the last occurrence counted, which keeps occurrences from
// overlapping. Where candidates come often ("retur" in C headers, once in
// 1,000 bytes), each group of four vectors that holds one costs the branch
// out of the skip loop and the one out of the word's loop, and no more.
// Only a string with a border can have failing candidates cost more than
// the filter saves (a periodic string in periodic data); a string without
// one never leaves the filter.
//
// With EXACT the filter tests every byte of the string (both of two, or all
// three of three), and a candidate is a match without a comparison: "//",
// once in 300 bytes of C headers, took 143.6 ms for 1 GiB on one processor
// so, against 174.0 ms compared.
template <class V, bool THREE, bool EXACT>
std::size_t count_filtered_short(const PreparedString& needle, KernelState& state, const Byte* data,
                                 std::size_t size, std::size_t from, std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    constexpr std::size_t W = V::WIDTH;
    constexpr std::size_t PER_WORD = 64 / W;  // vectors whose masks fill a word
    const std::size_t end = size - n + 1;     // one past the last possible start
    const ByteFilter<V, THREE> filter(needle, filter_offsets(needle, state), data);
    const bool costed = !needle.borderless;
    std::uint64_t found = 0;
    std::size_t behind_last = 0;  // one past the last occurrence counted
    // Decides the candidates of `vectors` vectors from `base`; false once
    // the failures have cost too much.
    auto decide = [&](std::size_t base, std::size_t vectors) {
        std::uint64_t mask = 0;
        for (std::size_t k = 0; k < vectors; ++k) {
            mask |= static_cast<std::uint64_t>(filter.mask(base + k * W)) << (k * W);
        }
        state.candidates += static_cast<std::uint64_t>(ones64(mask));
        std::uint64_t failed = 0;
        while (mask != 0) {
            const std::size_t candidate = base + static_cast<std::size_t>(trailing_zeros(mask));
            const bool match = EXACT || same_bytes(data + candidate, needle.bytes, n);
            const bool counts = match && candidate >= behind_last;
            found += counts ? 1 : 0;
            behind_last = counts ? candidate + n : behind_last;
            failed += match ? 0 : 1;
            // The candidates inside the last occurrence go uncompared (in
            // a run of "=", all but one in four for "====").
            const std::size_t inside = behind_last > base ? behind_last - base : 0;
            mask &= (mask - 1) & (inside >= 64 ? 0 : ~std::uint64_t{0} << inside);
        }
        if (!costed || failed == 0) {
            return true;
        }
        state.verify_cost += failed * failed_compare_cost(n);
        return !filter_too_costly(state, base + vectors * W - from);
    };
    auto give_way = [&](std::size_t decided) {
        state.two_way = true;
        count += found;
        return count_two_way_vector<V>(needle, data, size, larger(decided, behind_last), count);
    };
    std::size_t start = from;
    for (;;) {
        start = filter.skip_quiet(start, end);
        if (start + 4 * W > end) {
            break;
        }
        for (std::size_t v = 0; v < 4; v += PER_WORD) {
            if (!decide(start + v * W, PER_WORD)) {
                return give_way(start + (v + PER_WORD) * W);
            }
        }
        start += 4 * W;
    }
    for (; start + W <= end; start += W) {
        if (!decide(start, 1)) {
            return give_way(start + W);
        }
    }
    count += found;
    state.positions += start - from;
    // The starts inside the last occurrence are decided, as the scalar
    // filter decides them: it goes on behind it.
    return detail::count_filtered_scalar(needle, state, data, size, larger(start, behind_last),
                                         count);
}

// Longer strings are compared with memcmp, and a candidate inside an
// occurrence is never compared: an occurrence clears the bits of the starts
// it covers.
template <class V, bool THREE>
std::size_t count_filtered_long(const PreparedString& needle, KernelState& state, const Byte* data,
                                std::size_t size, std::size_t from, std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    constexpr std::size_t W = V::WIDTH;
    const std::size_t end = size - n + 1;  // one past the last possible start
    const ByteFilter<V, THREE> filter(needle, filter_offsets(needle, state), data);
    std::uint64_t found = 0;
    std::size_t start = from;
    for (;;) {
        start = filter.skip_quiet(start, end);
        if (start + W > end) {
            break;
        }
        // Candidates somewhere in the next four vectors: take them a vector
        // at a time before skipping again.
        const std::size_t group_end = start + 4 * W;
        do {
            std::uint32_t mask = filter.mask(start);
            state.candidates += static_cast<std::uint64_t>(ones(mask));
            std::size_t next = start + W;
            while (mask != 0) {
                std::size_t candidate = start + static_cast<std::size_t>(trailing_zeros(mask));
                if (same_bytes(data + candidate, needle.bytes, n)) {
                    ++found;
                    std::size_t behind = candidate + n;
                    if (behind >= next) {
                        next = behind;
                        break;
                    }
                    mask &= ~0u << (behind - start);
                } else {
                    mask &= mask - 1;
                    state.verify_cost += failed_compare_cost(n);
                    if (filter_too_costly(state, candidate - from)) {
                        state.two_way = true;
                        count += found;
                        return count_two_way_vector<V>(needle, data, size, candidate + 1, count);
                    }
                }
            }
            start = next;
        } while (start < group_end && start + W <= end);
    }
    count += found;
    state.positions += start - from;
    return detail::count_filtered_scalar(needle, state, data, size, start, count);
}

template <class V, bool THREE>
std::size_t count_filtered_by(const PreparedString& needle, KernelState& state, const Byte* data,
                              std::size_t size, std::size_t from, std::uint64_t& count)
{
    if (needle.length == (THREE ? 3 : 2)) {
        return count_filtered_short<V, THREE, true>(needle, state, data, size, from, count);
    }
    return needle.length <= 16
               ? count_filtered_short<V, THREE, false>(needle, state, data, size, from, count)
               : count_filtered_long<V, THREE>(needle, state, data, size, from, count);
}

template <class V>
std::size_t count_filtered_vector(const PreparedString& needle, KernelState& state,
                                  const Byte* data, std::size_t size, std::size_t from,
                                  std::uint64_t& count)
{
    return state.filter.three ? count_filtered_by<V, true>(needle, state, data, size, from, count)
                              : count_filtered_by<V, false>(needle, state, data, size, from, count);
}

}  // namespace

}  // namespace duoscan::kernel
