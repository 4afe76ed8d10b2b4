// The files of one argument, listed at once, as the parallel walk queues
// them (walk/parallel.cpp), and how two listings of the same argument
// compare.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "dos/files.h"

namespace duoscan::walk {

using Clock = std::chrono::steady_clock;

// The files of one argument, as found at `when`: the listing itself, so
// that the walk holds no more names than the sequential one does.
struct Expansion {
    std::size_t argument = 0;
    std::string_view prefix;  // of the argument, as typed
    std::vector<dos::Listed> files;
    // The argument matched nothing, or its listing failed (after `files`,
    // where the platform hands out files as it finds them): the run ends
    // on it once they are printed.
    std::optional<Failure> failure;
    Clock::time_point when;
};

// Lists the files of the argument, the `index`th of the run.
Expansion expand(const std::string& argument, std::size_t index);

// How many files, from the first, the two expansions have alike.
std::size_t files_alike(const Expansion& a, const Expansion& b);

}  // namespace duoscan::walk
