// Greedy matching with one remembered star: on a mismatch the last star
// takes one more character and matching resumes behind it. Each star only
// ever moves forward, so a match costs at most pattern × name steps, never
// the exponential backtracking of a recursive matcher.
#include "dos/linux/wildcard.h"

namespace duoscan::dos {

namespace {

// The length of the character that starts at `at`: a whole UTF-8 sequence
// (no overlong form, no surrogate, nothing beyond U+10FFFF), else one byte.
std::size_t character_length(std::string_view name, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 1;
    unsigned char low = 0x80;  // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 1 || name.size() - at < length || byte(1) < low || byte(1) > high) {
        return 1;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 1;
        }
    }
    return length;
}

}  // namespace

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
            if (p == pattern.size()) {
                return true;  // a star at the end takes the rest, as the listing's "*" does
            }
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += character_length(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            star_name += character_length(name, star_name);
            n = star_name;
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
