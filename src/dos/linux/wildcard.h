// Matching a file name against a pattern with the wildcards * and ?, for
// the listing on Linux, where the system matches no pattern itself.
#pragma once

#include <string_view>

namespace duoscan::dos {

// `*` matches any run of characters, `?` exactly one, every other byte only
// itself, case-sensitively.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace duoscan::dos
