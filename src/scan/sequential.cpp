// The file arguments one after the other, each file read to its end before
// the next is opened: the way for a system without threads, and the
// reference for the parallel way.
#include "scan/input.h"

namespace duoscan::scan {

std::optional<Failure> scan_file_arguments(const Needle& needle, const FileNameList& arguments,
                                           RunOutcome& outcome)
{
    for (const std::string& argument : arguments) {
        if (std::optional<Failure> failure = scan_argument(needle, argument, outcome)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace duoscan::scan
