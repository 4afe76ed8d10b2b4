// The kernel's parts, shared by its portable core and the vector variants.
// Everything here that a vector file compiles lives in an unnamed namespace,
// so that code built for AVX2 can never stand in for the SSE2 or portable
// copy of the same function.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/kernel.h"

namespace duoscan::scan {

namespace detail {

// The portable and linear pieces, in kernel.cpp.
std::size_t count_byte_scalar(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                              std::uint64_t& count);
std::size_t count_pair_scalar(const Needle& needle, KernelState& state, const Byte* data,
                              std::size_t size, std::size_t from, std::uint64_t& count);
std::size_t count_two_way(const Needle& needle, const Byte* data, std::size_t size,
                          std::size_t from, std::uint64_t& count);

// The fastest variants this processor runs: kernel_x86.cpp or
// kernel_portable.cpp, whichever the build chose.
std::size_t count_byte_fast(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                            std::uint64_t& count);
std::size_t count_pair_fast(const Needle& needle, KernelState& state, const Byte* data,
                            std::size_t size, std::size_t from, std::uint64_t& count);

// One variant of the kernel, so that the tests can check each of them.
struct Variant {
    const char* name;
    std::size_t (*count_byte)(Byte, const Byte*, std::size_t, std::size_t, std::uint64_t&);
    std::size_t (*count_pair)(const Needle&, KernelState&, const Byte*, std::size_t, std::size_t,
                              std::uint64_t&);
};

// The variants built in that this processor runs, the portable one first.
std::vector<Variant> runnable_variants();

}  // namespace detail

namespace {

template <class T>
T load(const Byte* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Whole-string comparison. Short strings are compared with two overlapping
// loads, which costs the same whatever their length.
inline bool same_bytes(const Byte* a, const Byte* b, std::size_t n)
{
    if (n > 16) {
        return std::memcmp(a, b, n) == 0;
    }
    if (n >= 8) {
        return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
               load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    }
    if (n >= 4) {
        return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
               load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    }
    if (n >= 2) {
        return load<std::uint16_t>(a) == load<std::uint16_t>(b) &&
               load<std::uint16_t>(a + n - 2) == load<std::uint16_t>(b + n - 2);
    }
    return *a == *b;
}

// The filter is given up once failed comparisons have cost more than a
// quarter of a comparison unit per position looked at, past a small floor;
// a unit stands for 64 bytes compared. Ordinary data stays far below it.
constexpr std::uint64_t FILTER_COST_FLOOR = 4096;

inline std::uint64_t failed_compare_cost(std::size_t length) { return 1 + length / 64; }

inline bool filter_too_costly(const KernelState& state, std::uint64_t positions)
{
    return state.verify_cost > (state.positions + positions) / 4 + FILTER_COST_FLOOR;
}

// Counts bytes equal to `byte`, a vector at a time: each lane of an 8-bit
// accumulator counts up to 255 hits before the lanes are summed.
template <class V>
std::size_t count_byte_vector(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                              std::uint64_t& count)
{
    const typename V::Vec wanted = V::splat(byte);
    std::size_t at = from;
    while (size - at >= V::WIDTH) {
        std::size_t vectors = (size - at) / V::WIDTH;
        if (vectors > 255) {
            vectors = 255;
        }
        typename V::Vec lanes = V::zero();
        for (std::size_t k = 0; k < vectors; ++k, at += V::WIDTH) {
            lanes = V::count_equal(lanes, data + at, wanted);
        }
        count += V::sum_lanes(lanes);
    }
    return detail::count_byte_scalar(byte, data, size, at, count);
}

// The two-byte filter: one mask bit per start whose two rare bytes match,
// then a full comparison for each, leftmost first. An occurrence clears the
// bits of the starts it covers.
template <class V>
std::size_t count_pair_vector(const Needle& needle, KernelState& state, const Byte* data,
                              std::size_t size, std::size_t from, std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;  // one past the last possible start
    const typename V::Vec first = V::splat(needle.bytes[needle.rare1]);
    const typename V::Vec second = V::splat(needle.bytes[needle.rare2]);
    const Byte* first_at = data + needle.rare1;
    const Byte* second_at = data + needle.rare2;
    const bool compare = n > 2;  // for two bytes the filter is the comparison
    std::size_t start = from;
    while (start + V::WIDTH <= end) {
        std::uint32_t mask = V::both_equal(first_at + start, first, second_at + start, second);
        std::size_t next = start + V::WIDTH;
        while (mask != 0) {
            std::size_t candidate = start + static_cast<std::size_t>(std::countr_zero(mask));
            if (!compare || same_bytes(data + candidate, needle.bytes, n)) {
                ++count;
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
                    return detail::count_two_way(needle, data, size, candidate + 1, count);
                }
            }
        }
        start = next;
    }
    state.positions += start - from;
    return detail::count_pair_scalar(needle, state, data, size, start, count);
}

}  // namespace

}  // namespace duoscan::scan
