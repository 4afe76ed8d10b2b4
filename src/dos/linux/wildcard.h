// Matching a file name against a pattern with the wildcards * and ?, for
// the listing on Linux, where the system matches no pattern itself.
#pragma once

#include <string_view>

namespace duoscan::dos {

// `*` matches any run of characters, `?` exactly one, every other byte only
// itself, case-sensitively. A character is one in UTF-8, as the names of a
// system set for it are written (`caf?.txt` matches `café.txt`), or one
// byte where the name holds no valid UTF-8 there.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace duoscan::dos
