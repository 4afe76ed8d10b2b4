// Greedy matching with one remembered star: on a mismatch the last star
// takes one more character and matching resumes behind it. Each star only
// ever moves forward, so a match costs at most pattern × name steps, never
// the exponential backtracking of a recursive matcher.
#include "dos/linux/wildcard.h"

namespace duoscan::dos {

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;  // position of the last star seen
    std::size_t star_name = 0;                  // where that star's run ends now
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace duoscan::dos
