// The AVX2 vectors, 32 bytes at a time, for the files built with -mavx2
// (kernel/avx2.cpp, kernel/avx512.cpp): the vector operations the methods of
// kernel/methods.h take, and the block matchers of kernel/blocks.h.
#pragma once

#include <immintrin.h>

#include "kernel/blocks.h"

namespace duoscan::kernel {

namespace {

struct Avx2 {
    using Vec = __m256i;
    static constexpr std::size_t WIDTH = 32;

    static Vec splat(Byte b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec at(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

    static Vec equal(const Byte* p, Vec wanted) { return _mm256_cmpeq_epi8(at(p), wanted); }
    static Vec both(const Byte* a, Vec va, const Byte* b, Vec vb)
    {
        return _mm256_and_si256(equal(a, va), equal(b, vb));
    }
    static Vec intersect(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
    static Vec sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
    static bool is_zero(Vec v) { return _mm256_testz_si256(v, v) != 0; }
    static std::uint32_t mask(Vec v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    static std::uint64_t sum_lanes(Vec lanes)
    {
        Vec sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
    }
};

// A block is two vectors, and its copy shifted by k < 16 bytes is made of
// each half and the 16 bytes behind it (vpalignr), those of the lower half
// from the upper one, those of the upper half from the next block's lower
// one (vperm2i128). A string of four bytes or more reads its shifted lower
// halves where they lie instead, loads that stay inside the block's cache
// line, which spares the shuffle units: on a Zen 3 processor, for 1 GiB in
// memory, "that" took 68.0 ms so against 72.4 ms all in registers, while
// "the" took 65.2 ms in registers against 68.0 ms.
struct Avx2Blocks {
    using Vec = __m256i;

    static Vec aligned(const Byte* p) { return _mm256_load_si256(reinterpret_cast<const Vec*>(p)); }
    static std::uint64_t mask(Vec low, Vec high)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
                   << 32;
    }

    template <std::size_t N>
    struct Exact {
        static_assert(N >= 2 && N <= 16);
        static constexpr bool LOWER_IN_REGISTERS = N <= 3;
        Vec wanted[N];

        explicit Exact(const Byte* bytes)
        {
            for (std::size_t k = 0; k < N; ++k) {
                wanted[k] = Avx2::splat(bytes[k]);
            }
        }

        std::uint64_t starts(const Byte* window) const
        {
            const Vec low = aligned(window);
            const Vec high = aligned(window + 32);
            const Vec low_behind = _mm256_permute2x128_si256(low, high, 0x21);
            const Vec high_behind = _mm256_permute2x128_si256(high, aligned(window + 64), 0x21);
            Vec a = _mm256_cmpeq_epi8(low, wanted[0]);
            Vec b = _mm256_cmpeq_epi8(high, wanted[0]);
            offset<1>(a, b, window, low, high, low_behind, high_behind);
            return mask(a, b);
        }

        template <int K>
        void offset(Vec& a, Vec& b, const Byte* window, Vec low, Vec high, Vec low_behind,
                    Vec high_behind) const
        {
            if constexpr (K < static_cast<int>(N)) {
                const Vec low_k = LOWER_IN_REGISTERS ? _mm256_alignr_epi8(low_behind, low, K)
                                                     : Avx2::at(window + K);
                a = _mm256_and_si256(a, _mm256_cmpeq_epi8(low_k, wanted[K]));
                b = _mm256_and_si256(
                    b, _mm256_cmpeq_epi8(_mm256_alignr_epi8(high_behind, high, K), wanted[K]));
                offset<K + 1>(a, b, window, low, high, low_behind, high_behind);
            }
        }
    };

    // Three bytes of the string, at offsets chosen at run time: read where
    // they lie.
    struct Filter {
        Vec first;
        Vec second;
        Vec third;
        FilterOffsets at;

        Filter(const Byte* bytes, const FilterOffsets& offsets)
            : first(Avx2::splat(bytes[offsets.first])),
              second(Avx2::splat(bytes[offsets.second])),
              third(Avx2::splat(bytes[offsets.third])),
              at(offsets)
        {
        }

        Vec half(const Byte* p) const
        {
            return _mm256_and_si256(Avx2::both(p + at.first, first, p + at.second, second),
                                    Avx2::equal(p + at.third, third));
        }

        std::uint64_t starts(const Byte* window) const
        {
            return mask(half(window), half(window + 32));
        }

        bool quiet(const Byte* window) const
        {
            Vec any = _mm256_or_si256(half(window), half(window + 32));
            for (std::size_t k = 1; k < GROUP; ++k) {
                any = _mm256_or_si256(
                    any, _mm256_or_si256(half(window + 64 * k), half(window + 64 * k + 32)));
            }
            return Avx2::is_zero(any);
        }
    };

    // Every byte of a string of up to 64, read where it lies.
    struct Whole {
        Vec wanted[BLOCKS_MAX_LENGTH];
        std::size_t n;

        Whole(const Byte* bytes, std::size_t length) : n(length)
        {
            for (std::size_t k = 0; k < n; ++k) {
                wanted[k] = Avx2::splat(bytes[k]);
            }
        }

        std::uint64_t starts(const Byte* window) const
        {
            Vec a = _mm256_cmpeq_epi8(aligned(window), wanted[0]);
            Vec b = _mm256_cmpeq_epi8(aligned(window + 32), wanted[0]);
            for (std::size_t k = 1; k < n; ++k) {
                a = _mm256_and_si256(a, Avx2::equal(window + k, wanted[k]));
                b = _mm256_and_si256(b, Avx2::equal(window + 32 + k, wanted[k]));
            }
            return mask(a, b);
        }
    };
};

}  // namespace

}  // namespace duoscan::kernel
