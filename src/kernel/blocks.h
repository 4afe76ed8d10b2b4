// Counting a block at a time: the data is taken in aligned blocks of 64
// bytes, and the copies of a block shifted by the string's offsets are made
// in registers (or, where that spares the shuffle units, read where they lie
// inside the block's cache line), so that no byte is fetched from memory
// once per offset. A variant built on this (kernel/avx2.cpp,
// kernel/avx512.cpp) supplies B, two matchers over a window of 128 bytes
// that begins at a block:
// - B::Exact<N> gives the exact set of starts among the block's 64 where all
//   N bytes are the string's, with no branch per start;
// - B::Filter gives the starts whose three filter bytes are the string's,
//   and says whether a group of blocks holds none;
// - B::Whole does what Exact does for a string of any length up to 64.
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
    // Within the data every start of a block is one to decide. A group that
    // is not quiet has its blocks visited before the next group is tried.
    for (;;) {
        std::ptrdiff_t group_end = base + W;
        if constexpr (requires { visit.quiet(data); }) {
            while (base + G * W <= hi && base + (G + 1) * W <= whole && visit.quiet(data + base)) {
                base += G * W;
            }
            group_end = base + G * W;
        }
        if (base + W > hi || base + 2 * W > whole) {
            break;
        }
        do {
            __builtin_prefetch(data + base + PREFETCH_AHEAD);
            if (!visit(data + base, base, ~std::uint64_t{0})) {
                return visit;
            }
            base += W;
        } while (base < group_end && base + W <= hi && base + 2 * W <= whole);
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

// The occurrences counted in the last two blocks visited, kept without a
// branch (a choice between the old and the new block, which the compiler
// may make a branch of, was mispredicted often enough for "the" in text to
// cost a third of the time). Where the count ends depends only on an
// occurrence among the last 63 starts, and those lie in the last two
// blocks visited.
struct LastBlocks {
    std::ptrdiff_t base = 0;
    std::uint64_t counted = 0;
    std::ptrdiff_t before_base = 0;
    std::uint64_t before = 0;

    void keep(std::ptrdiff_t block, std::uint64_t occurrences)
    {
        before_base = base;
        before = counted;
        base = block;
        counted = occurrences;
    }

    // Behind the last occurrence, and at least `end`.
    std::size_t end_of(std::size_t end, std::size_t n) const
    {
        auto behind = [n](std::ptrdiff_t block, std::uint64_t occurrences) -> std::size_t {
            return occurrences == 0
                       ? 0
                       : static_cast<std::size_t>(block) +
                             static_cast<std::size_t>(63 - leading_zeros(occurrences)) + n;
        };
        return larger(end, larger(behind(base, counted), behind(before_base, before)));
    }
};

// A string of up to EXACT_MAX_LENGTH bytes, matched exactly. Without a
// border no two occurrences can overlap and the count is the number of
// starts.
template <class Exact>
struct CountStarts {
    const Exact& exact;
    std::uint64_t found = 0;
    LastBlocks seen;

    bool operator()(const Byte* window, std::ptrdiff_t base, std::uint64_t starts)
    {
        const std::uint64_t matches = exact.starts(window) & starts;
        found += static_cast<std::uint64_t>(ones64(matches));
        seen.keep(base, matches);
        return true;
    }
};

// Takes the occurrences among `matches`, the exact starts of the block at
// `base`, left to right: an occurrence clears the starts it covers, in this
// block and (`covered`) in the next.
struct Leftmost {
    std::uint64_t found = 0;
    // The starts inside the last occurrence of the block at covered_base, the
    // one behind it, which may be passed over unseen.
    std::uint64_t covered = 0;
    std::ptrdiff_t covered_base = 0;
    LastBlocks seen;

    void take(std::uint64_t matches, std::ptrdiff_t base, std::size_t n)
    {
        matches &= covered_base == base ? ~covered : ~std::uint64_t{0};
        covered = 0;
        std::uint64_t counted = 0;
        while (matches != 0) {
            const std::size_t start = static_cast<std::size_t>(trailing_zeros(matches));
            ++found;
            counted |= std::uint64_t{1} << start;
            covered = start + n > 64 ? ~starts_from(start + n - 64) : 0;
            matches &= starts_from(start + n);
        }
        covered_base = base + static_cast<std::ptrdiff_t>(BLOCK);
        seen.keep(base, counted);
    }
};

// With a border, two occurrences closer than the string's length overlap.
// A block with one start at most, not covered by the last occurrence counted
// and not so near its end that an occurrence runs into the next block, is
// counted without a branch on its starts; only the others (where "efine"
// comes once in 400 bytes, one block in a hundred) are taken left to
// right. Testing instead that no two starts lie closer than the length took
// 68.6 ms for "efine" in 1 GiB against 64.4 ms, "retur" 66.5 against 59.0.
template <class Exact, std::size_t N>
struct CountLeftmost {
    const Exact& exact;
    Leftmost taken;

    bool operator()(const Byte* window, std::ptrdiff_t base, std::uint64_t starts)
    {
        const std::uint64_t matches = exact.starts(window) & starts;
        const std::uint64_t beyond_one = matches & (matches - 1);
        if ((beyond_one | (matches & taken.covered) | matches >> (64 - (N - 1))) == 0) {
            taken.found += matches != 0 ? 1 : 0;
            taken.seen.keep(base, matches);
            taken.covered = 0;
            return true;
        }
        taken.take(matches, base, N);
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
    if (needle.borderless) {
        const auto counted = each_block(data, size, from, end, CountStarts<Exact>{exact, 0, {}});
        count += counted.found;
        return counted.seen.end_of(end, N);
    }
    const auto counted = each_block(data, size, from, end, CountLeftmost<Exact, N>{exact, {}});
    count += counted.taken.found;
    return counted.taken.seen.end_of(end, N);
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

// Longer strings, up to BLOCKS_MAX_LENGTH: three of the string's bytes pass
// over the groups of blocks that hold no candidate, and in the others a
// block's candidates are compared in full, which gives its exact starts; as
// no block costs more than every byte at every start, nothing ever gives
// way to Two-Way.
template <class Filter, class Whole>
struct CountInGroups {
    const Filter& filter;
    const Whole& whole;
    const Byte* data;
    const Byte* bytes;
    std::size_t n;
    bool borderless;
    Leftmost taken;

    bool quiet(const Byte* window) const { return filter.quiet(window); }

    bool operator()(const Byte* window, std::ptrdiff_t base, std::uint64_t starts)
    {
        std::uint64_t candidates = filter.starts(window) & starts;
        if (candidates == 0) {
            return true;
        }
        // One or two candidates are compared where they lie; more, all at
        // once, so that no block costs more than every byte at every start.
        std::uint64_t matches = 0;
        const std::uint64_t others = candidates & (candidates - 1);
        if ((others & (others - 1)) == 0) {
            for (; candidates != 0; candidates &= candidates - 1) {
                const int start = trailing_zeros(candidates);
                // Signed: a block may begin before the data, a start never.
                const bool match = same_bytes(data + (base + start), bytes, n);
                matches |= static_cast<std::uint64_t>(match) << start;
            }
        } else {
            matches = whole.starts(window) & starts;
        }
        if (borderless) {
            taken.found += static_cast<std::uint64_t>(ones64(matches));
            taken.seen.keep(base, matches);
            return true;
        }
        taken.take(matches, base, n);
        return true;
    }
};

template <class B>
std::size_t count_blocks_in_groups(const PreparedString& needle, const Byte* data, std::size_t size,
                                   std::size_t from, std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;
    using Filter = typename B::Filter;
    using Whole = typename B::Whole;
    const Filter filter(needle.bytes,
                        FilterOffsets{needle.rare1, needle.rare2, needle.rare3, true});
    const Whole whole(needle.bytes, n);
    const auto counted = each_block(
        data, size, from, end,
        CountInGroups<Filter, Whole>{filter, whole, data, needle.bytes, n, needle.borderless, {}});
    count += counted.taken.found;
    return counted.taken.seen.end_of(end, n);
}

// The filter of a variant built on blocks: strings up to UP_TO bytes
// (EXACT_MAX_LENGTH or BLOCKS_MAX_LENGTH) a block at a time, exactly,
// longer ones by V's filter. With AVX2 on a Zen 3 processor the filter in
// blocks was no faster than V's for strings of 7 to 24 bytes ("sk_type(sk"
// 70.7 ms for 1 GiB, V's 71.0; a phrase that never occurs 61.7 against
// 56.9), so the AVX2 variant keeps V's there.
template <class B, class V, std::size_t UP_TO>
std::size_t count_filtered_in_blocks(const PreparedString& needle, KernelState& state,
                                     const Byte* data, std::size_t size, std::size_t from,
                                     std::uint64_t& count)
{
    static_assert(UP_TO >= EXACT_MAX_LENGTH && UP_TO <= BLOCKS_MAX_LENGTH);
    if (needle.length <= EXACT_MAX_LENGTH) {
        return count_exact_by_length<B>(needle, data, size, from, count);
    }
    if (needle.length > UP_TO) {
        return count_filtered_vector<V>(needle, state, data, size, from, count);
    }
    return count_blocks_in_groups<B>(needle, data, size, from, count);
}

}  // namespace

}  // namespace duoscan::kernel
