// The AVX2 variant, 32 bytes at a time. Built with -mavx2 and called only
// where the processor has AVX2 (kernel/x86.cpp decides).
#include "kernel/avx2.h"

namespace duoscan::kernel {

namespace detail {

const Variant& avx2_variant()
{
    static const Variant variant{"avx2",
                                 EXACT_MAX_LENGTH,
                                 count_byte_vector<Avx2>,
                                 count_filtered_in_blocks<Avx2Blocks, Avx2, EXACT_MAX_LENGTH>,
                                 count_two_way_vector<Avx2>,
                                 count_exact_by_length<Avx2Blocks>};
    return variant;
}

// The same, with every string of up to 64 bytes counted in blocks, as the
// AVX-512 variant counts them: slower here, but it lets a processor without
// AVX-512 test that way of counting, and time it.
const Variant& avx2_blocks_variant()
{
    static const Variant variant{"avx2-blocks",
                                 BLOCKS_MAX_LENGTH,
                                 count_byte_vector<Avx2>,
                                 count_filtered_in_blocks<Avx2Blocks, Avx2, BLOCKS_MAX_LENGTH>,
                                 count_two_way_vector<Avx2>,
                                 count_exact_by_length<Avx2Blocks>};
    return variant;
}

}  // namespace detail

}  // namespace duoscan::kernel
