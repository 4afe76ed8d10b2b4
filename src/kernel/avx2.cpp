// The AVX2 variant, 32 bytes at a time. Built with -mavx2 and called only
// where the processor has AVX2 (kernel/x86.cpp decides).
#include <immintrin.h>

#include "kernel/methods.h"

namespace duoscan::kernel {

namespace {

// The vector operations that the count templates are instantiated with. A comparison leaves 0xFF
// in each byte lane that matched and 0 in the others.
struct Avx2 {
    using Vec = __m256i;
    static constexpr std::size_t WIDTH = 32;

    static Vec splat(Byte b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static Vec zero() { return _mm256_setzero_si256(); }
    // The load is unaligned, so p may be any address, but all 32 bytes from it must be readable.
    static Vec at(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

    static Vec equal(const Byte* p, Vec wanted) { return _mm256_cmpeq_epi8(at(p), wanted); }
    static Vec both(const Byte* a, Vec va, const Byte* b, Vec vb)
    {
        return _mm256_and_si256(equal(a, va), equal(b, vb));
    }
    static Vec intersect(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
    // Lanes wrap modulo 256, so subtracting a comparison's result adds one where it matched: 0 -
    // 0xFF is 1.
    static Vec sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
    static bool is_zero(Vec v) { return _mm256_testz_si256(v, v) != 0; }
    // Bit k is the top bit of lane k: a match at p[5] sets bit 5.
    static std::uint32_t mask(Vec v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    static std::uint64_t sum_lanes(Vec lanes)
    {
        // Sums each eight lanes into a 64-bit number, at most 8 * 255 = 2040, so no lane's count
        // overflows.
        Vec sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
               static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
    }
};

}  // namespace

namespace detail {

const Variant& avx2_variant()
{
    static const Variant variant{"avx2", count_byte_vector<Avx2>, count_filtered_vector<Avx2>,
                                 count_two_way_vector<Avx2>, count_dense_vector<Avx2>};
    return variant;
}

}  // namespace detail

}  // namespace duoscan::kernel
