// The walk over the run's inputs: standard input, or every file of every
// argument in command-line order and, within an argument, in the order the
// platform finds them, each counted to its verdict line. The run driver's
// one way into scanning.
#pragma once

#include <optional>

#include "common/failure.h"
#include "common/types.h"

namespace duoscan::walk {

// Scans standard input when there are no file arguments, every file of the
// arguments otherwise, printing each verdict and recording it in the
// outcome. Returns the failure that ends the run: an argument that matches
// nothing, or a failure of one of its inputs; nothing after it is printed.
// The string is prepared once for every input (walk/walk.cpp), and the
// file arguments are walked as the platform does: where it has threads
// (walk/parallel.cpp) files are read ahead and large ones in parts at
// once, with the very same output; elsewhere (walk/without_threads.cpp)
// one after the other.
[[nodiscard]] std::optional<Failure> scan_inputs(const SearchString& search,
                                                 const FileNameList& arguments,
                                                 RunOutcome& outcome);

}  // namespace duoscan::walk
