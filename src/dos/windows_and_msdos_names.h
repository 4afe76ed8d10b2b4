// Shared by the services of Windows and MS-DOS: the rules for file names
// that both systems follow.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace duoscan::dos {

// The directory prefix of a Windows or MS-DOS file argument: everything up
// to the last backslash, colon or slash (which both take as a separator).
std::size_t drive_prefix_length(std::string_view argument);

// Turns ASCII A to Z into lower case. DOS reports names in upper case and
// the program shows them in lower case; on case-insensitive file systems
// the name still opens the same file.
void lower_case(std::string& name);

}  // namespace duoscan::dos
