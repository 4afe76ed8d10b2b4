// Processors without a vector variant here run the scalar loops.
#include "kernel/methods.h"

namespace duoscan::kernel {

const Variant& fastest_variant() { return detail::portable_variant(); }

std::vector<Variant> runnable_variants() { return {detail::portable_variant()}; }

}  // namespace duoscan::kernel
