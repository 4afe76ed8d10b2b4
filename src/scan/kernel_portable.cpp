// Processors without a vector variant here run the scalar loops.
#include "scan/kernel_parts.h"

namespace duoscan::scan::detail {

std::size_t count_byte_fast(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                            std::uint64_t& count)
{
    return count_byte_scalar(byte, data, size, from, count);
}

std::size_t count_pair_fast(const Needle& needle, KernelState& state, const Byte* data,
                            std::size_t size, std::size_t from, std::uint64_t& count)
{
    return count_pair_scalar(needle, state, data, size, from, count);
}

std::size_t count_two_way_fast(const Needle& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count)
{
    return count_two_way_scalar(needle, data, size, from, count);
}

std::size_t count_dense_fast(const Needle& needle, const Byte* data, std::size_t size,
                             std::size_t from, std::uint64_t& count)
{
    return count_dense_scalar(needle, data, size, from, count);
}

std::vector<Variant> runnable_variants()
{
    return {{"portable", count_byte_scalar, count_pair_scalar, count_two_way_scalar,
             count_dense_scalar}};
}

}  // namespace duoscan::scan::detail
