// The AVX-512 variant: 64 bytes at a time where it counts in blocks, the
// shifted copies of a block made by vpermt2b (AVX-512 VBMI); the AVX2
// methods elsewhere. Built with -mavx2 -mavx512bw -mavx512vbmi and called
// only where the processor has them and the system keeps the wide registers
// (kernel/x86.cpp decides).
#include "kernel/avx2.h"

namespace duoscan::kernel {

namespace {

struct Avx512Blocks {
    using Vec = __m512i;

    static Vec aligned(const Byte* p) { return _mm512_load_si512(p); }
    static Vec splat(Byte b) { return _mm512_set1_epi8(static_cast<char>(b)); }

    // Picks bytes k to k + 63 of a block and the next.
    static Vec shift_index(std::size_t k)
    {
        alignas(64) Byte index[64];
        for (std::size_t j = 0; j < 64; ++j) {
            index[j] = static_cast<Byte>(k + j);
        }
        return _mm512_load_si512(index);
    }
    static Vec shifted(Vec block, Vec next, Vec index)
    {
        return _mm512_permutex2var_epi8(block, index, next);
    }

    // Each shifted copy XORed with its byte of the string and ORed into the
    // rest (vpternlog: a | (b ^ c)); the starts are where all stayed zero.
    template <std::size_t N>
    struct Exact {
        Vec wanted[N];
        Vec index[N];

        explicit Exact(const Byte* bytes)
        {
            for (std::size_t k = 0; k < N; ++k) {
                wanted[k] = splat(bytes[k]);
                index[k] = shift_index(k);
            }
        }

        std::uint64_t starts(const Byte* window) const
        {
            const Vec block = aligned(window);
            const Vec next = aligned(window + 64);
            Vec differ = _mm512_xor_si512(block, wanted[0]);
            for (std::size_t k = 1; k < N; ++k) {
                differ = _mm512_ternarylogic_epi32(differ, shifted(block, next, index[k]),
                                                   wanted[k], 0xF6);
            }
            return _mm512_testn_epi8_mask(differ, differ);
        }
    };

    // Three bytes of the string, at offsets chosen at run time.
    struct Filter {
        Vec wanted[3];
        Vec index[3];

        Filter(const Byte* bytes, const FilterOffsets& at)
        {
            const std::size_t offsets[3] = {at.first, at.second, at.third};
            for (std::size_t k = 0; k < 3; ++k) {
                wanted[k] = splat(bytes[offsets[k]]);
                index[k] = shift_index(offsets[k]);
            }
        }

        std::uint64_t starts(const Byte* window) const
        {
            const Vec block = aligned(window);
            const Vec next = aligned(window + 64);
            __mmask64 hits = _mm512_cmpeq_epi8_mask(shifted(block, next, index[0]), wanted[0]);
            hits = _mm512_mask_cmpeq_epi8_mask(hits, shifted(block, next, index[1]), wanted[1]);
            return _mm512_mask_cmpeq_epi8_mask(hits, shifted(block, next, index[2]), wanted[2]);
        }

        bool quiet(const Byte* window) const
        {
            std::uint64_t any = 0;
            for (std::size_t k = 0; k < GROUP; ++k) {
                any |= starts(window + 64 * k);
            }
            return any == 0;
        }
    };

    // Every byte of a string of up to 64, read where it lies (only blocks
    // with a candidate get here).
    struct Whole {
        Vec wanted[BLOCKS_MAX_LENGTH];
        std::size_t n;

        Whole(const Byte* bytes, std::size_t length) : n(length)
        {
            for (std::size_t k = 0; k < n; ++k) {
                wanted[k] = splat(bytes[k]);
            }
        }

        std::uint64_t starts(const Byte* window) const
        {
            Vec differ = _mm512_xor_si512(aligned(window), wanted[0]);
            for (std::size_t k = 1; k < n; ++k) {
                differ = _mm512_ternarylogic_epi32(differ, _mm512_loadu_si512(window + k),
                                                   wanted[k], 0xF6);
            }
            return _mm512_testn_epi8_mask(differ, differ);
        }
    };
};

}  // namespace

namespace detail {

const Variant& avx512_variant()
{
    static const Variant variant{"avx512",
                                 BLOCKS_MAX_LENGTH,
                                 count_byte_vector<Avx2>,
                                 count_filtered_in_blocks<Avx512Blocks, Avx2, BLOCKS_MAX_LENGTH>,
                                 count_two_way_vector<Avx2>,
                                 count_exact_by_length<Avx512Blocks>};
    return variant;
}

}  // namespace detail

}  // namespace duoscan::kernel
