#include "walk/walk.h"

#include "walk/in_turn.h"

namespace duoscan::walk {

std::optional<Failure> scan_inputs(const SearchString& search, const FileNameList& arguments,
                                   RunOutcome& outcome)
{
    // The string is prepared for the counting kernel once, for every input.
    const PreparedString needle = kernel::prepare_string(search.view());
    if (arguments.empty()) {
        return scan_input(needle, scan::Input{}, outcome);
    }
    return scan_file_arguments(needle, arguments, outcome);
}

}  // namespace duoscan::walk
