#include "dos/output.h"
#include "run/driver.h"

namespace duoscan::run {

std::string derive_program_name(std::string_view path, std::string_view built_in)
{
    std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) {
        cut = path.rfind(':');
    }
    std::string name{cut == std::string_view::npos ? path : path.substr(cut + 1)};
    name = name.substr(0, name.find('.'));
    if (name.empty()) {
        return std::string{built_in};
    }
    for (char& c : name) {
        c = ascii_upper(c);
    }
    // Its bytes as a file name's are printed: a name that drives the
    // terminal must not get to it.
    return dos::name_as_written(name);
}

}  // namespace duoscan::run
