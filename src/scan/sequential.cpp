// Where there are no threads, the file arguments are scanned one after the
// other; this walk is also the reference for the parallel one.
#include "scan/input.h"

namespace duoscan::scan {

std::optional<Failure> scan_file_arguments(const Needle& needle, const FileNameList& arguments,
                                           RunOutcome& outcome)
{
    return scan_arguments_in_turn(needle, arguments, outcome);
}

}  // namespace duoscan::scan
