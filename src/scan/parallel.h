// The parts of the parallel walk (scan/parallel.cpp) that tests reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dos/dos.h"
#include "scan/kernel.h"

namespace duoscan::scan {

// The threads a run uses: the processors it may run on, up to the number
// past which the benchmark stops improving. Below three the walk is the
// sequential one.
std::size_t thread_count();

// Counts the occurrences that start at `from` or later in an ordinary file
// of `size` bytes, in parts of `part_size` bytes read by up to `threads`
// threads at once (the caller's among them); the last part reads on to the
// end of the file. Exact only for a string that cannot overlap itself.
// Nothing when a read failed.
std::optional<std::uint64_t> count_in_parts(const Needle& needle, dos::Handle handle,
                                            std::uint64_t from, std::uint64_t size,
                                            std::size_t threads, std::uint64_t part_size);

}  // namespace duoscan::scan
