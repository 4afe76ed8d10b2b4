// Processors without a vector variant here run the scalar loops.
#include "scan/kernel_methods.h"

namespace duoscan::scan::detail {

const Variant& fastest_variant() { return portable_variant(); }

std::vector<Variant> runnable_variants() { return {portable_variant()}; }

}  // namespace duoscan::scan::detail
