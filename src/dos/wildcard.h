// Matching a file name against a pattern with the wildcards * and ?.
#pragma once

#include <string_view>

namespace duoscan::dos {

// True when the pattern holds a * or a ?.
bool has_wildcard(std::string_view pattern);

// `*` matches any run of characters, `?` exactly one, every other byte only
// itself, case-sensitively.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace duoscan::dos
