// Preparing a search string for the kernel: the two filter bytes, the
// Two-Way factorization and whether the string has a border, each computed
// once per run.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string_view>

#include "kernel/methods.h"

namespace duoscan::kernel {

namespace {

// Bytes in rough order of how often logs, text and exports hold them, most
// often first. The filter takes the two bytes of the string that come latest
// here, or are missing, so that few positions pass it.
constexpr char COMMON_LIST[] =
    " etaoinsrhl\ndcumfpgwyb,.\0vk-0\r1:2=\"TSA/\tCEI>5_<3RD9P4MN86L7OB(F)HxjqzG\xff;WUY&'#KV$"
    "%+*JQXZ[]{}|\\?!@^~`";
constexpr std::string_view COMMON_BYTES{COMMON_LIST, sizeof COMMON_LIST - 1};

}  // namespace

int detail::commonness(Byte byte)
{
    std::size_t at = COMMON_BYTES.find(static_cast<char>(byte));
    return at == std::string_view::npos ? 0 : static_cast<int>(COMMON_BYTES.size() - at);
}

namespace {

using detail::commonness;

void choose_filter_bytes(PreparedString& needle)
{
    const Byte* x = needle.bytes;
    const std::size_t n = needle.length;
    std::size_t rarest = n - 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (commonness(x[i]) < commonness(x[rarest])) {
            rarest = i;
        }
    }
    // The second byte differs from the first where the string allows it,
    // which halves the chance that a run of one byte passes the filter.
    std::size_t other = rarest == 0 ? n - 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == rarest) {
            continue;
        }
        bool differs = x[i] != x[rarest];
        bool other_differs = x[other] != x[rarest];
        if ((differs && !other_differs) ||
            (differs == other_differs && commonness(x[i]) < commonness(x[other]))) {
            other = i;
        }
    }
    // A third, for the filters that always take three: the rarest of the
    // rest, one that differs from both where the string allows it.
    std::size_t third = other;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == rarest || i == other) {
            continue;
        }
        const bool differs = x[i] != x[rarest] && x[i] != x[other];
        const bool third_differs = third != other && x[third] != x[rarest] && x[third] != x[other];
        if (third == other || (differs && !third_differs) ||
            (differs == third_differs && commonness(x[i]) < commonness(x[third]))) {
            third = i;
        }
    }
    needle.rare1 = rarest;
    needle.rare2 = other;
    needle.rare3 = third;
}

// The maximal suffix of the string under the byte order, or under the
// reversed order, with its period (Crochemore and Perrin's computation).
struct Suffix {
    std::size_t start;
    std::size_t period;
};

Suffix maximal_suffix(const Byte* x, std::size_t n, bool reversed)
{
    std::ptrdiff_t best = -1;  // one before the suffix found so far
    std::size_t j = 0;
    std::size_t k = 1;
    std::size_t period = 1;
    while (j + k < n) {
        Byte a = x[j + k];
        Byte b = x[static_cast<std::size_t>(best + static_cast<std::ptrdiff_t>(k))];
        if (reversed ? a > b : a < b) {
            j += k;
            k = 1;
            period = j - static_cast<std::size_t>(best);
        } else if (a == b) {
            if (k != period) {
                ++k;
            } else {
                j += period;
                k = 1;
            }
        } else {
            best = static_cast<std::ptrdiff_t>(j);
            ++j;
            k = 1;
            period = 1;
        }
    }
    return {static_cast<std::size_t>(best + 1), period};
}

// The longest proper border (a prefix that is also a suffix) is 0 exactly
// when the string's prefix function ends at 0 (Knuth, Morris and Pratt).
bool has_no_border(const Byte* x, std::size_t n)
{
    std::array<std::size_t, MAX_SEARCH_LENGTH> border;  // each set before it is read
    border[0] = 0;
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t k = border[i - 1];
        while (k > 0 && x[i] != x[k]) {
            k = border[k - 1];
        }
        border[i] = x[i] == x[k] ? k + 1 : 0;
    }
    return border[n - 1] == 0;
}

void factorize(PreparedString& needle)
{
    const Byte* x = needle.bytes;
    const std::size_t n = needle.length;
    Suffix forward = maximal_suffix(x, n, false);
    Suffix backward = maximal_suffix(x, n, true);
    Suffix critical = forward.start >= backward.start ? forward : backward;
    needle.critical = critical.start;
    // Periodic when the left part recurs one period on: then a shift by the
    // period keeps what is known to match.
    needle.periodic = critical.period + critical.start <= n &&
                      std::memcmp(x, x + critical.period, critical.start) == 0;
    needle.period =
        needle.periodic ? critical.period : std::max(critical.start, n - critical.start) + 1;
    // Two-Way skips on the first and the last byte of the right part, which
    // it compares first; the two must differ in place.
    needle.skip1 = critical.start < n - 1 ? critical.start : 0;
    needle.skip2 = n - 1;
}

}  // namespace

PreparedString prepare_string(std::span<const Byte> bytes, const Variant& variant)
{
    assert(bytes.size() >= 1 && bytes.size() <= MAX_SEARCH_LENGTH);
    PreparedString needle;
    std::copy(bytes.begin(), bytes.end(), needle.bytes);
    needle.length = bytes.size();
    needle.variant = &variant;
    needle.borderless = true;  // one byte has no proper border
    if (needle.length >= 2) {
        choose_filter_bytes(needle);
        factorize(needle);
        needle.borderless = has_no_border(needle.bytes, needle.length);
        needle.dense_allowed = needle.borderless && needle.length <= DENSE_MAX_LENGTH;
    }
    return needle;
}

}  // namespace duoscan::kernel
