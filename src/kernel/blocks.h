// Counting a block at a time: the data is taken in aligned blocks of 64
// bytes, each loaded once, and the copies of a block shifted by the
// string's offsets are made in registers, so that no byte is loaded once per
// offset. A variant built on this (kernel/avx2.cpp, kernel/avx512.cpp)
// supplies B, two matchers over a window of 128 bytes that begins at a
// block:
// - B::Exact<N> gives the exact set of starts among the block's 64 where all
//   N bytes are the string's, with no branch per start;
// - B::Filter<THREE> gives the starts whose two or three filter bytes are
//   the string's, each then compared in full.
// Everything here lives in an unnamed namespace, as in kernel/methods.h.
#pragma once

#include "kernel/methods.h"

namespace duoscan::kernel {

namespace {

constexpr std::size_t BLOCK = 64;

// Strings up to this length are matched exactly in registers; longer ones
// go through the filter. Each byte more costs two compares per block.
constexpr std::size_t EXACT_MAX_LENGTH = 6;

// Every offset of a string up to this length lies in a block's window.
constexpr std::size_t BLOCKS_MAX_LENGTH = BLOCK;

// Asking for the bytes this far ahead of a block that is worked on lets
// them arrive in time: "efine" in 1 GiB in memory took 75.0 ms so against
// 91.8 ms without. Passing over quiet groups asks for nothing ahead, which
// would only slow those loads down (66.6 against 98.7 ms for a phrase that
// never occurs).
constexpr std::size_t PREFETCH_AHEAD = 4096;

inline std::uint64_t starts_from(std::size_t k) { return k >= 64 ? 0 : ~std::uint64_t{0} << k; }
inline std::uint64_t starts_below(std::size_t k)
{
    return k >= 64 ? ~std::uint64_t{0} : ~starts_from(k);
}

// The starts of the block at `base` at or after `free_from`.
inline std::uint64_t starts_not_before(std::size_t free_from, std::ptrdiff_t base)
{
    const std::ptrdiff_t covered = static_cast<std::ptrdiff_t>(free_from) - base;
    return covered > 0 ? starts_from(static_cast<std::size_t>(covered)) : ~std::uint64_t{0};
}

// Blocks in a group that a visitor may pass over at once (`quiet`).
constexpr std::size_t GROUP = 4;

// Calls visit(window, base, starts) for every aligned block of `data` that
// holds starts in [from, end), in order: `window` is 128 readable bytes whose
// first 64 are the block's, in place where both blocks lie inside the data
// and a copy at its ends, so that nothing outside the data is ever read;
// `base` is the index in the data of the block's first byte (negative for a
// block that begins before the data) and `starts` has bit i set for each
// start base + i in [from, end). Stops where visit returns false. A visitor
// with visit.quiet(window) says with one branch that a group of blocks
// (the window then being GROUP + 1 blocks) holds nothing for it; it is not
// called for them. The visitor is a value of the walk's own, returned at
// its end, so that what it keeps stays in registers.
template <class Visit>
Visit each_block(const Byte* data, std::size_t size, std::size_t from, std::size_t end, Visit visit)
{
    constexpr auto W = static_cast<std::ptrdiff_t>(BLOCK);
    constexpr auto G = static_cast<std::ptrdiff_t>(GROUP);
    const auto misalignment =
        static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(data + from) % BLOCK);
    const auto lo = static_cast<std::ptrdiff_t>(from);
    const auto hi = static_cast<std::ptrdiff_t>(end);
    const auto whole = static_cast<std::ptrdiff_t>(size);
    auto starts = [&](std::ptrdiff_t base) {
        const std::uint64_t low =
            base < lo ? starts_from(static_cast<std::size_t>(lo - base)) : ~std::uint64_t{0};
        return low & starts_below(static_cast<std::size_t>(hi - base));
    };
    alignas(BLOCK) Byte pad[2 * BLOCK];
    auto copied = [&](std::ptrdiff_t base) {
        const std::ptrdiff_t first = base < 0 ? 0 : base;
        const std::ptrdiff_t last = base + 2 * W < whole ? base + 2 * W : whole;
        std::memset(pad, 0, sizeof pad);
        std::memcpy(pad + (first - base), data + first, static_cast<std::size_t>(last - first));
        return pad;
    };
    std::ptrdiff_t base = lo - misalignment;
    if (base < lo) {
        const bool in_place = base >= 0 && base + 2 * W <= whole;
        if (!visit(in_place ? data + base : copied(base), base, starts(base))) {
            return visit;
        }
        base += W;
    }
    // Within the data every start of a block is one to decide.
    for (;;) {
        if constexpr (requires { visit.quiet(data); }) {
            while (base + G * W <= hi && base + (G + 1) * W <= whole && visit.quiet(data + base)) {
                base += G * W;
            }
        }
        if (base + W > hi || base + 2 * W > whole) {
            break;
        }
        __builtin_prefetch(data + base + PREFETCH_AHEAD);
        if (!visit(data + base, base, ~std::uint64_t{0})) {
            return visit;
        }
        base += W;
    }
    for (; base < hi && base + 2 * W <= whole; base += W) {
        if (!visit(data + base, base, starts(base))) {
            return visit;
        }
    }
    for (; base < hi; base += W) {
        if (!visit(copied(base), base, starts(base))) {
            return visit;
        }
    }
    return visit;
}

// A string of up to EXACT_MAX_LENGTH bytes, matched exactly. Without a
// border no two occurrences can overlap and the count is the number of
// starts; only the last block with a start matters for where the count
// ends, and both are kept without a branch.
template <class Exact>
struct CountStarts {
    const Exact& exact;
    std::uint64_t found = 0;
    std::ptrdiff_t last_base = 0;
    std::uint64_t last_matches = 0;

    bool operator()(const Byte* window, std::ptrdiff_t base, std::uint64_t starts)
    {
        const std::uint64_t matches = exact.starts(window) & starts;
        found += static_cast<std::uint64_t>(ones64(matches));
        last_base = matches != 0 ? base : last_base;
        last_matches = matches != 0 ? matches : last_matches;
        return true;
    }
};

// With a border, two occurrences closer than the string's length overlap.
// A block whose starts are all at least that far apart, none covered by the
// last occurrence counted and none so near its end that an occurrence runs
// into the next block's starts, is counted as a borderless one, without a
// branch on its starts; only the others are taken left to right, an
// occurrence clearing the starts it covers.
template <class Exact, std::size_t N>
struct CountLeftmost {
    const Exact& exact;
    std::uint64_t found = 0;
    std::uint64_t covered = 0;  // the starts of the next block inside the last occurrence
    std::ptrdiff_t last_base = 0;
    std::uint64_t last_matches = 0;

    bool operator()(const Byte* window, std::ptrdiff_t base, std::uint64_t starts)
    {
        std::uint64_t matches = exact.starts(window) & starts;
        std::uint64_t near = covered | matches >> (64 - (N - 1));
        for (std::size_t k = 1; k < N; ++k) {
            near |= matches >> k;
        }
        if ((near & matches) == 0 && (matches >> (64 - (N - 1))) == 0) {
            found += static_cast<std::uint64_t>(ones64(matches));
            last_base = matches != 0 ? base : last_base;
            last_matches = matches != 0 ? matches : last_matches;
            covered = 0;
            return true;
        }
        matches &= ~covered;
        covered = 0;
        while (matches != 0) {
            const std::size_t start = static_cast<std::size_t>(trailing_zeros(matches));
            ++found;
            last_base = base;
            last_matches = std::uint64_t{1} << start;
            covered = start + N > 64 ? ~starts_from(start + N - 64) : 0;
            matches &= starts_from(start + N);
        }
        return true;
    }
};

template <class B, std::size_t N>
std::size_t count_exact_blocks(const PreparedString& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count)
{
    if (size < N || from > size - N) {
        return from;
    }
    const std::size_t end = size - N + 1;
    using Exact = typename B::template Exact<N>;
    const Exact exact(needle.bytes);
    auto counted_to = [&](std::uint64_t found, std::ptrdiff_t last_base,
                          std::uint64_t last_matches) {
        count += found;
        if (last_matches == 0) {
            return end;
        }
        const std::size_t last_start = static_cast<std::size_t>(last_base) +
                                       static_cast<std::size_t>(63 - leading_zeros(last_matches));
        return larger(end, last_start + N);
    };
    if (needle.borderless) {
        const auto counted = each_block(data, size, from, end, CountStarts<Exact>{exact});
        return counted_to(counted.found, counted.last_base, counted.last_matches);
    }
    const auto counted = each_block(data, size, from, end, CountLeftmost<Exact, N>{exact});
    return counted_to(counted.found, counted.last_base, counted.last_matches);
}

template <class B>
std::size_t count_exact_by_length(const PreparedString& needle, const Byte* data, std::size_t size,
                                  std::size_t from, std::uint64_t& count)
{
    switch (needle.length) {
    case 2:
        return count_exact_blocks<B, 2>(needle, data, size, from, count);
    case 3:
        return count_exact_blocks<B, 3>(needle, data, size, from, count);
    case 4:
        return count_exact_blocks<B, 4>(needle, data, size, from, count);
    case 5:
        return count_exact_blocks<B, 5>(needle, data, size, from, count);
    default:
        return count_exact_blocks<B, 6>(needle, data, size, from, count);
    }
}

// Longer strings, up to BLOCKS_MAX_LENGTH: the filter's bytes in registers,
// then each candidate compared in full, left to right, a candidate inside
// the last occurrence left uncompared. Failed comparisons are costed as the
// filter costs them, and where they cost too much the rest of the input
// goes to Two-Way (V's).
template <class Filter>
struct CountCandidates {
    const Filter& filter;
    const PreparedString& needle;
    KernelState& state;
    const Byte* data;
    std::size_t from;
    std::uint64_t found = 0;
    std::size_t free_from = 0;
    std::size_t gave_way_at = 0;  // where Two-Way takes over; 0 while it does not

    bool quiet(const Byte* window) const { return filter.quiet(window); }

    bool operator()(const Byte* window, std::ptrdiff_t base, std::uint64_t starts)
    {
        std::uint64_t candidates = filter.starts(window) & starts;
        if (candidates == 0) {
            return true;
        }
        const std::size_t n = needle.length;
        const std::size_t at = static_cast<std::size_t>(base);
        state.candidates += static_cast<std::uint64_t>(ones64(candidates));
        candidates &= starts_not_before(free_from, base);
        std::uint64_t failed = 0;
        while (candidates != 0) {
            const std::size_t start = static_cast<std::size_t>(trailing_zeros(candidates));
            if (same_bytes(data + at + start, needle.bytes, n)) {
                ++found;
                free_from = at + start + n;
                candidates &= starts_from(start + n);
            } else {
                ++failed;
                candidates &= candidates - 1;
            }
        }
        if (needle.borderless || failed == 0) {
            return true;
        }
        state.verify_cost += failed * failed_compare_cost(n);
        if (!filter_too_costly(state, at + BLOCK - from)) {
            return true;
        }
        gave_way_at = larger(at + BLOCK, free_from);
        return false;
    }
};

template <class B, class V, bool THREE>
std::size_t count_filtered_blocks(const PreparedString& needle, KernelState& state,
                                  const Byte* data, std::size_t size, std::size_t from,
                                  std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;
    using Filter = typename B::template Filter<THREE>;
    const Filter filter(needle.bytes, filter_offsets(needle, state));
    const CountCandidates<Filter> counted = each_block(
        data, size, from, end, CountCandidates<Filter>{filter, needle, state, data, from, 0, from});
    count += counted.found;
    if (counted.gave_way_at != 0) {
        state.two_way = true;
        return count_two_way_vector<V>(needle, data, size, counted.gave_way_at, count);
    }
    state.positions += end - from;
    return larger(end, counted.free_from);
}

// The filter of a variant built on blocks: strings up to BLOCKS_MAX_LENGTH
// a block at a time, longer ones by V's filter.
template <class B, class V>
std::size_t count_filtered_in_blocks(const PreparedString& needle, KernelState& state,
                                     const Byte* data, std::size_t size, std::size_t from,
                                     std::uint64_t& count)
{
    if (needle.length <= EXACT_MAX_LENGTH) {
        return count_exact_by_length<B>(needle, data, size, from, count);
    }
    if (needle.length > BLOCKS_MAX_LENGTH) {
        return state.filter.three
                   ? count_filtered_long<V, true>(needle, state, data, size, from, count)
                   : count_filtered_long<V, false>(needle, state, data, size, from, count);
    }
    return state.filter.three
               ? count_filtered_blocks<B, V, true>(needle, state, data, size, from, count)
               : count_filtered_blocks<B, V, false>(needle, state, data, size, from, count);
}

}  // namespace

}  // namespace duoscan::kernel
