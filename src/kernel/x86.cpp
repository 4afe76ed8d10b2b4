// x86-64: SSE2 is always there; AVX2 is used where the processor has it,
// decided once at run time.
#include <emmintrin.h>

#include "kernel/methods.h"

namespace duoscan::kernel {

namespace detail {
const Variant& avx2_variant();  // kernel/avx2.cpp
}  // namespace detail

namespace {

// The vector operations handed to the counting templates as a type argument. A comparison gives
// 0xFF in each byte lane that matches and 0 in the others.
struct Sse2 {
    using Vec = __m128i;
    static constexpr std::size_t WIDTH = 16;

    static Vec splat(Byte b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static Vec zero() { return _mm_setzero_si128(); }
    // An unaligned load: p may be at any address, but all 16 bytes from it must be readable.
    static Vec at(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    static Vec equal(const Byte* p, Vec wanted) { return _mm_cmpeq_epi8(at(p), wanted); }
    static Vec both(const Byte* a, Vec va, const Byte* b, Vec vb)
    {
        return _mm_and_si128(equal(a, va), equal(b, vb));
    }
    static Vec intersect(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
    // Lanes wrap at 256. Subtracting a comparison's result adds one per match, since 0xFF is -1: 5
    // - 0xFF gives 6.
    static Vec sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
    // Looks only at each lane's top bit, so it holds for comparison results; a lane of 0x01 would
    // pass as zero.
    static bool is_zero(Vec v) { return _mm_movemask_epi8(v) == 0; }
    static std::uint32_t mask(Vec v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    // Sums each half's eight lanes into a 64-bit number, then adds the halves, so nothing wraps:
    // 16 lanes of 255 give 2040 + 2040 = 4080.
    static std::uint64_t sum_lanes(Vec lanes)
    {
        Vec sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
};

bool processor_has_avx2()
{
    __builtin_cpu_init();  // needed this early, before main
    return __builtin_cpu_supports("avx2") != 0;
}

const bool HAS_AVX2 = processor_has_avx2();

}  // namespace

const Variant SSE2{"sse2", count_byte_vector<Sse2>, count_filtered_vector<Sse2>,
                   count_two_way_vector<Sse2>, count_dense_vector<Sse2>};

const Variant& fastest_variant() { return HAS_AVX2 ? detail::avx2_variant() : SSE2; }

std::vector<Variant> runnable_variants()
{
    std::vector<Variant> variants = {detail::portable_variant(), SSE2};
    if (HAS_AVX2) {
        variants.push_back(detail::avx2_variant());
    }
    return variants;
}

}  // namespace duoscan::kernel
