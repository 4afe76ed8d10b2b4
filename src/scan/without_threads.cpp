// The choice of walk where the platform has no threads (MS-DOS; the build
// takes this file instead of scan/parallel.cpp): the file arguments are
// scanned one after the other, by the walk in turn (scan/input.cpp).
#include "scan/input.h"

namespace duoscan::scan {

std::optional<Failure> scan_file_arguments(const PreparedString& needle,
                                           const FileNameList& arguments, RunOutcome& outcome)
{
    return scan_arguments_in_turn(needle, arguments, outcome);
}

}  // namespace duoscan::scan
