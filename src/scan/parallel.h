// The parts of the parallel walk (scan/parallel.cpp) that tests reach.
#pragma once

#include <cstddef>

namespace duoscan::scan {

// The threads a run uses: the processors it may run on, up to the number
// past which the benchmark stops improving. Below three the walk is the
// sequential one.
std::size_t thread_count();

}  // namespace duoscan::scan
