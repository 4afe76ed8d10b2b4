// Processors without a vector variant here run the scalar loops.
#include "scan/kernel_parts.h"

namespace duoscan::scan::detail {

const Variant PORTABLE{"portable", count_byte_scalar, count_pair_scalar, count_two_way_scalar,
                       count_dense_scalar};

const Variant& fastest_variant() { return PORTABLE; }

std::vector<Variant> runnable_variants() { return {PORTABLE}; }

}  // namespace duoscan::scan::detail
