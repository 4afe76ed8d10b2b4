// The kernel's portable core: preparing a string, the scalar loops, and the
// Two-Way search that keeps the worst case linear.
#include "scan/kernel.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string_view>

#include "scan/kernel_methods.h"

namespace duoscan::scan {

namespace {

// Bytes in rough order of how often logs, text and exports hold them, most
// often first. The filter takes the two bytes of the string that come latest
// here, or are missing, so that few positions pass it.
constexpr char COMMON_LIST[] =
    " etaoinsrhl\ndcumfpgwyb,.\0vk-0\r1:2=\"TSA/\tCEI>5_<3RD9P4MN86L7OB(F)HxjqzG\xff;WUY&'#KV$"
    "%+*JQXZ[]{}|\\?!@^~`";
constexpr std::string_view COMMON_BYTES{COMMON_LIST, sizeof COMMON_LIST - 1};

// Higher for bytes that data holds more often.
int commonness(Byte byte)
{
    std::size_t at = COMMON_BYTES.find(static_cast<char>(byte));
    return at == std::string_view::npos ? 0 : static_cast<int>(COMMON_BYTES.size() - at);
}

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
    needle.rare1 = rarest;
    needle.rare2 = other;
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

PreparedString prepare_string(const SearchString& search)
{
    assert(search.length >= 1 && search.length <= MAX_SEARCH_LENGTH);
    PreparedString needle;
    needle.bytes = search.bytes.data();
    needle.length = search.length;
    if (needle.length >= 2) {
        choose_filter_bytes(needle);
        factorize(needle);
        needle.borderless = has_no_border(needle.bytes, needle.length);
        needle.dense_allowed = needle.borderless && needle.length <= DENSE_MAX_LENGTH;
    }
    return needle;
}

namespace {

// The variant count_in runs: the fastest, unless a test chose another.
const detail::Variant* chosen_variant = nullptr;

// The filter takes three bytes once more than one start in PASS_LIMIT has
// passed its two, over at least THREE_FROM positions: each candidate costs
// a comparison and often a mispredicted branch, a third byte one more
// vector compare, which a scan that waits on memory hardly feels. In C
// headers and documents "that" passes two bytes about once in 300 starts,
// three once in 1,500; "reinterpre" took 1.3 times the time of a phrase
// that never occurs with the limit at 1,024 (it kept two bytes), 1.1 times
// at 8,192, and no string measured was slower there.
constexpr std::uint64_t PASS_LIMIT = 8192;
constexpr std::uint64_t THREE_FROM = 16384;
constexpr std::size_t SAMPLE_SIZE = 8192;

// Adds to the filter's two offsets the third that lets through the fewest
// starts of the sample that pass the two: bytes of the string hold each
// other's company in the data ("X509" comes whole, "ha" with "t" often), so
// the third is judged by the starts it rejects, not by how rare it is
// alone. Ties go to the byte the sample holds least often, then to the one
// farthest from the other two, then to the one data holds less often in
// general.
void choose_third_byte(const PreparedString& needle, KernelState& state, const Byte* sample,
                       std::size_t size)
{
    const Byte* x = needle.bytes;
    const std::size_t n = needle.length;
    const std::size_t first = needle.rare1;
    const std::size_t second = needle.rare2;
    std::array<std::uint32_t, 256> seen = {};
    for (std::size_t k = 0; k < size; ++k) {
        ++seen[sample[k]];
    }
    // The starts of the sample that pass the two bytes, the first of them.
    std::array<std::size_t, 64> passing;  // each set before it is read
    std::size_t passes = 0;
    for (std::size_t start = 0; start + n <= size && passes < passing.size(); ++start) {
        if (sample[start + first] == x[first] && sample[start + second] == x[second]) {
            passing[passes++] = start;
        }
    }
    auto distance = [&](std::size_t i) {
        auto apart = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
        return std::min(apart(i, first), apart(i, second));
    };
    std::size_t best = n;
    std::size_t best_passes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == first || i == second) {
            continue;
        }
        std::size_t still = 0;
        for (std::size_t k = 0; k < passes; ++k) {
            still += sample[passing[k] + i] == x[i] ? 1 : 0;
        }
        const bool better =
            best == n || still < best_passes ||
            (still == best_passes &&
             (seen[x[i]] < seen[x[best]] ||
              (seen[x[i]] == seen[x[best]] &&
               (distance(i) > distance(best) ||
                (distance(i) == distance(best) && commonness(x[i]) < commonness(x[best]))))));
        if (better) {
            best = i;
            best_passes = still;
        }
    }
    state.filter = {first, second, best, true};
    // The costs so far were the two bytes'; the three start afresh.
    state.positions = 0;
    state.candidates = 0;
    state.verify_cost = 0;
}

}  // namespace

std::size_t count_in(const PreparedString& needle, KernelState& state, const Byte* data,
                     std::size_t size, std::size_t from, std::uint64_t& count)
{
    return detail::count_in_with(
        chosen_variant != nullptr ? *chosen_variant : detail::fastest_variant(), needle, state,
        data, size, from, count);
}

namespace detail {

void use_variant(const Variant* variant) { chosen_variant = variant; }

std::size_t count_in_with(const Variant& variant, const PreparedString& needle, KernelState& state,
                          const Byte* data, std::size_t size, std::size_t from,
                          std::uint64_t& count)
{
    if (needle.length == 1) {
        state.last = Method::ONE_BYTE;
        return variant.count_byte(needle.bytes[0], data, size, from, count);
    }
    if (state.two_way) {
        state.last = Method::TWO_WAY;
        return variant.count_two_way(needle, data, size, from, count);
    }
    if (THIRD_FILTER_BYTE && !state.filter.three && needle.length >= 3 && !needle.dense_allowed &&
        state.positions >= THREE_FROM && state.candidates * PASS_LIMIT > state.positions &&
        from < size) {
        choose_third_byte(needle, state, data + from, std::min(size - from, SAMPLE_SIZE));
    }
    // Once candidates have come more than one in 256 positions, a string that
    // allows it is counted by comparing all of its bytes everywhere. The
    // dense count costs the same at any density; 256 is chosen, not tuned.
    // In C headers "the" passes the filter about once in 230 positions and
    // is counted densely, "that" once in 440 and stays with the filter.
    if (needle.dense_allowed && state.candidates * 256 > state.positions && state.positions > 0) {
        state.last = Method::DENSE;
        return variant.count_dense(needle, data, size, from, count);
    }
    state.last = Method::FILTER;
    return variant.count_filtered(needle, state, data, size, from, count);
}

}  // namespace detail

namespace detail {

std::size_t count_byte_scalar(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                              std::uint64_t& count)
{
    for (std::size_t at = from; at < size; ++at) {
        count += data[at] == byte;
    }
    return from > size ? from : size;
}

std::size_t count_filtered_scalar(const PreparedString& needle, KernelState& state,
                                  const Byte* data, std::size_t size, std::size_t from,
                                  std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;
    const FilterOffsets at = filter_offsets(needle, state);
    const Byte first = needle.bytes[at.first];
    const Byte second = needle.bytes[at.second];
    const Byte third = needle.bytes[at.third];
    std::size_t start = from;
    while (start < end) {
        if (data[start + at.first] != first || data[start + at.second] != second ||
            (THIRD_FILTER_BYTE && at.three && data[start + at.third] != third)) {
            ++start;
            continue;
        }
        // Counted as the vector filters count them (they also count starts
        // inside an occurrence), so that every variant leaves the filter for
        // the dense count where candidates come often.
        ++state.candidates;
        if (same_bytes(data + start, needle.bytes, n)) {
            ++count;
            start += n;
        } else {
            state.verify_cost += failed_compare_cost(n);
            if (filter_too_costly(state, start - from)) {
                state.two_way = true;
                return count_two_way_scalar(needle, data, size, start + 1, count);
            }
            ++start;
        }
    }
    state.positions += end - from;
    return start;
}

std::size_t count_dense_scalar(const PreparedString& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;
    std::size_t behind_last = 0;  // one past the last occurrence counted
    for (std::size_t start = from; start < end; ++start) {
        const bool match = same_bytes(data + start, needle.bytes, n);
        count += match ? 1 : 0;
        behind_last = match ? start + n : behind_last;
    }
    return behind_last > end ? behind_last : end;
}

const Variant& portable_variant()
{
    static const Variant variant{"portable", count_byte_scalar, count_filtered_scalar,
                                 count_two_way_scalar, count_dense_scalar};
    return variant;
}

std::size_t count_two_way_scalar(const PreparedString& needle, const Byte* data, std::size_t size,
                                 std::size_t from, std::uint64_t& count)
{
    return count_two_way_with<ScalarSkip>(needle, data, size, from, count);
}

}  // namespace detail

}  // namespace duoscan::scan
