// Shared by the services of Windows and MS-DOS: the rules for file names
// that both systems follow.
#include "dos/windows_and_msdos_names.h"

#include "common/types.h"

namespace duoscan::dos {

std::size_t drive_prefix_length(std::string_view argument)
{
    std::size_t cut = argument.find_last_of("\\:/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

void lower_case(std::string& name)
{
    for (char& c : name) {
        c = ascii_lower(c);
    }
}

}  // namespace duoscan::dos
