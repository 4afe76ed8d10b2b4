// The choice of walk where the platform has no threads (MS-DOS; the build
// takes this file instead of walk/parallel.cpp): the file arguments are
// scanned one after the other, by the walk in turn (walk/in_turn.cpp).
#include "walk/in_turn.h"

namespace duoscan::walk {

std::optional<Failure> scan_file_arguments(const PreparedString& needle,
                                           const FileNameList& arguments, RunOutcome& outcome)
{
    return scan_arguments_in_turn(needle, arguments, outcome);
}

}  // namespace duoscan::walk
