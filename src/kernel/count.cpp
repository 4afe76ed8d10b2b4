// The kernel's portable core: the choice of method for each count, the
// third filter byte chosen from the data, and the scalar loops of the
// portable variant, Two-Way among them (its template, which keeps the worst
// case linear, is in kernel/methods.h).
#include <algorithm>
#include <array>

#include "dos/byte_search.h"
#include "kernel/methods.h"

namespace duoscan::kernel {

namespace {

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

// The density of candidates, one in this many positions, from which a
// string that allows it is counted densely.
constexpr std::uint64_t DENSE_FROM = 4096;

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
        const bool better = best == n || still < best_passes ||
                            (still == best_passes &&
                             (seen[x[i]] < seen[x[best]] ||
                              (seen[x[i]] == seen[x[best]] &&
                               (distance(i) > distance(best) ||
                                (distance(i) == distance(best) &&
                                 detail::commonness(x[i]) < detail::commonness(x[best]))))));
        if (better) {
            best = i;
            best_passes = still;
        }
    }
    state.filter = {.first = first, .second = second, .third = best, .three = true};
    // The costs so far were the two bytes'; the three start afresh.
    state.positions = 0;
    state.candidates = 0;
    state.verify_cost = 0;
}

}  // namespace

Method next_method(const PreparedString& needle, const KernelState& state)
{
    if (needle.length == 1) {
        return Method::ONE_BYTE;
    }
    if (state.two_way) {
        return Method::TWO_WAY;
    }
    // Once candidates have come more than one in DENSE_FROM positions, a
    // string that allows it is counted by comparing all of its bytes
    // everywhere. The dense count costs the same at any density, and as
    // little as the filter does on data that holds no candidate at all. At
    // one in 256, "tan" in text (about one in 300) stayed with the filter in
    // most parts of a file counted in parts: 1 GiB on two processors took
    // 82.8 ms so, 45.7 ms at one in 4,096, where one processor takes about
    // 50 ms either way.
    if (needle.dense_allowed && state.candidates * DENSE_FROM > state.positions &&
        state.positions > 0) {
        return Method::DENSE;
    }
    return Method::FILTER;
}

std::size_t count_in(const PreparedString& needle, KernelState& state, const Byte* data,
                     std::size_t size, std::size_t from, std::uint64_t& count)
{
    const Variant& variant = *needle.variant;
    switch (next_method(needle, state)) {
    case Method::ONE_BYTE:
        return variant.count_byte(needle.bytes[0], data, size, from, count);
    case Method::TWO_WAY:
        return variant.count_two_way(needle, data, size, from, count);
    case Method::DENSE:
        return variant.count_dense(needle, data, size, from, count);
    case Method::FILTER:
        break;
    }
    if (THIRD_FILTER_BYTE && !state.filter.three && needle.length >= 3 && !needle.dense_allowed &&
        state.positions >= THREE_FROM && state.candidates * PASS_LIMIT > state.positions &&
        from < size) {
        choose_third_byte(needle, state, data + from, std::min(size - from, SAMPLE_SIZE));
    }
    return variant.count_filtered(needle, state, data, size, from, count);
}

namespace detail {

std::size_t count_byte_scalar(Byte byte, const Byte* data, std::size_t size, std::size_t from,
                              std::uint64_t& count)
{
    // Counted in a word of the machine's own width and added once: the
    // 16-bit build adds a 64-bit count in two halves. With the string
    // instructions each occurrence is found by one; elsewhere every byte is
    // compared, without a branch.
    std::size_t found = 0;
    if constexpr (STRING_INSTRUCTIONS) {
        const Byte* at = data + (from < size ? from : size);
        const Byte* const stop = data + size;
        while ((at = dos::find_byte(at, byte, static_cast<std::size_t>(stop - at))) != nullptr) {
            ++found;
            ++at;
        }
    } else {
        for (std::size_t at = from; at < size; ++at) {
            found += data[at] == byte ? 1 : 0;
        }
    }
    count += found;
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
        if constexpr (STRING_INSTRUCTIONS) {
            // Straight to the next start whose first filter byte matches.
            const Byte* hit = dos::find_byte(data + start + at.first, first, end - start);
            if (hit == nullptr) {
                start = end;
                break;
            }
            start = static_cast<std::size_t>(hit - data) - at.first;
        }
        if ((!STRING_INSTRUCTIONS && data[start + at.first] != first) ||
            data[start + at.second] != second ||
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

namespace {

// The dense count with the string instruction: from each byte found to the
// next, the rare byte's own search. The dense count takes 2 to 4 bytes, so
// two overlapping 16-bit words of the string, loaded once, compare it. The
// loop keeps no end of the last occurrence, which would cost it a register
// the 16-bit build lacks: only an occurrence among the last n - 1 starts can
// end behind `end`, and no two overlap. Under DOSBox that took text dense
// with "the" from 313 to 94 ms per MiB, where the string-instruction floor
// takes 59 (bench/msdos).
[[maybe_unused]] std::size_t count_dense_by_scan(const PreparedString& needle, const Byte* data,
                                                 std::size_t from, std::size_t end,
                                                 std::uint64_t& count)
{
    static_assert(DENSE_MAX_LENGTH <= 4);
    const std::size_t n = needle.length;
    const auto head = load<std::uint16_t>(needle.bytes);
    const auto tail = load<std::uint16_t>(needle.bytes + n - 2);
    const std::size_t rare = needle.rare1;
    const Byte rare_byte = needle.bytes[rare];
    const Byte* at = data + from + rare;  // where the next start's rare byte stands
    const Byte* const stop = data + end + rare;
    std::size_t found = 0;
    while (const Byte* hit = dos::find_byte(at, rare_byte, static_cast<std::size_t>(stop - at))) {
        const Byte* start = hit - rare;
        const bool same =
            load<std::uint16_t>(start) == head && load<std::uint16_t>(start + n - 2) == tail;
        found += same ? 1 : 0;
        at = hit + 1;
    }
    count += found;
    std::size_t behind_last = end;
    for (std::size_t k = end > from + n - 1 ? end - (n - 1) : from; k < end; ++k) {
        behind_last = same_bytes(data + k, needle.bytes, n) ? k + n : behind_last;
    }
    return behind_last;
}

}  // namespace

std::size_t count_dense_scalar(const PreparedString& needle, const Byte* data, std::size_t size,
                               std::size_t from, std::uint64_t& count)
{
    const std::size_t n = needle.length;
    if (size < n || from > size - n) {
        return from;
    }
    const std::size_t end = size - n + 1;
    if constexpr (STRING_INSTRUCTIONS) {
        return count_dense_by_scan(needle, data, from, end, count);
    }
    // Without vectors every start costs its own compare: the rarest byte
    // first, and the whole string only where that matches. Under DOSBox
    // that took text dense with "the" from 121 to 41 ms per MiB, where the
    // plainest loop takes 29 (bench/msdos).
    const std::size_t rare = needle.rare1;
    const Byte rare_byte = needle.bytes[rare];
    std::size_t behind_last = 0;  // one past the last occurrence counted
    std::size_t found = 0;
    for (std::size_t start = from; start < end; ++start) {
        if (data[start + rare] == rare_byte && same_bytes(data + start, needle.bytes, n)) {
            ++found;
            behind_last = start + n;
        }
    }
    count += found;
    return behind_last > end ? behind_last : end;
}

const Variant& portable_variant()
{
    static const Variant variant{"portable",           0,
                                 count_byte_scalar,    count_filtered_scalar,
                                 count_two_way_scalar, count_dense_scalar};
    return variant;
}

std::size_t count_two_way_scalar(const PreparedString& needle, const Byte* data, std::size_t size,
                                 std::size_t from, std::uint64_t& count)
{
    return count_two_way_with<ScalarSkip>(needle, data, size, from, count);
}

}  // namespace detail

}  // namespace duoscan::kernel
