/*
 * Derives the program's display name by cutting the path at both ends.
 */
#include "run/driver.h"

namespace duoscan::run {

std::string derive_program_name(std::string_view path, std::string_view built_in)
{
    if (path.empty()) {
        return std::string{built_in};
    }
    std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) {
        cut = path.rfind(':');
    }
    std::string name{cut == std::string_view::npos ? path : path.substr(cut + 1)};
    // Without a full stop, find gives npos and the whole name stays; C:\BIN\scan.v2.exe ends as
    // SCAN.
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        c = ascii_upper(c);
    }
    return name;
}

}  // namespace duoscan::run
