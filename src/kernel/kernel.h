// The counting kernel: counts the occurrences of the search string in one
// run of bytes in memory. It knows no file, handle or thread: whoever reads
// the bytes hands them over, and keeps the state the kernel leaves.
//
// The counting rule: occurrences are found leftmost first and never overlap.
// After an occurrence the next one may start at the byte behind it; otherwise
// every position is a candidate start. count_in decides every start that
// leaves room for a whole string in the bytes it is given and reports the
// first start it could not decide; the caller carries the bytes from there on
// (fewer than the string's length) over to the next read.
//
// Four methods, chosen per string and per input:
// - a string of one byte is counted like memchr counts, a vector at a time;
// - a short string whose occurrences come densely and cannot overlap is
//   compared in full at every start, a vector at a time, with no branch;
// - the others go through a vector filter on two of their bytes, the two
//   that ordinary data holds least often, and each candidate is compared in
//   full, unless the filter tests every byte of the string (two of two, or
//   three of three), when a candidate is a match; where too many candidates
//   pass, the filter takes three bytes, those the data at hand holds least
//   often;
// - when the filter keeps letting through candidates that fail (periodic
//   strings in periodic data, for instance), the rest of the input is
//   searched with the Two-Way algorithm, which is linear in the worst case.
// The AVX2 and AVX-512 variants count a 64-byte block at a time instead
// (kernel/blocks.h): strings of up to six bytes by the exact set of starts
// where all their bytes match, whichever of the two middle methods is
// chosen; the AVX-512 one (and avx2-blocks, which tests that way here)
// also strings of up to 64 bytes, by the filter in blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/types.h"

namespace duoscan::kernel {

// One variant of the kernel (portable, SSE2, AVX2, AVX-512): its counting
// functions for each method (kernel/methods.h).
struct Variant;

// The variant count_in runs unless told otherwise: the fastest this
// processor runs, chosen once (or the one DUOSCAN_KERNEL names, for the
// benchmarks, where the processor runs it).
const Variant& fastest_variant();

// The search string prepared for the kernel: its own copy of the bytes, the
// variant that counts it, and what the methods need to know of the bytes.
// A copy is a whole prepared string, which a thread may keep as long as it
// likes.
struct PreparedString {
    std::size_t length = 0;
    const Variant* variant = nullptr;
    // The filter's two offsets, of the rarest byte and of the other one
    // (for strings of two or more).
    std::size_t rare1 = 0;
    std::size_t rare2 = 0;
    // A third, the rarest of the rest, for a filter that tests three from
    // the start (the second again for a string of two).
    std::size_t rare3 = 0;
    // Two-Way: the critical position, the period used for shifts, and
    // whether the string is periodic (then the shift remembers what matched).
    std::size_t critical = 0;
    std::size_t period = 1;
    bool periodic = false;
    // No proper prefix of the string is also a suffix of it, so no two
    // occurrences can overlap (true for a string of one byte).
    bool borderless = false;
    // Two to DENSE_MAX_LENGTH bytes and borderless: may be counted by
    // comparing every byte.
    bool dense_allowed = false;
    // The offsets Two-Way skips on, skip1 < skip2.
    std::size_t skip1 = 0;
    std::size_t skip2 = 0;
    // Last, so that the fields before it sit at short offsets from the
    // record's start (shorter code on MS-DOS).
    // A plain array: the AVX2 object must instantiate no library member
    // function that the other variants share.
    Byte bytes[MAX_SEARCH_LENGTH] = {};
};

// Offsets into the string that the filter tests.
struct FilterOffsets {
    std::size_t first = 0;
    std::size_t second = 0;
    std::size_t third = 0;
    bool three = false;  // the third is tested too
};

// Per input: what the filter has cost, to decide when to leave it.
struct KernelState {
    bool two_way = false;           // the filter was given up for this input
    std::uint64_t positions = 0;    // candidate starts looked at
    std::uint64_t verify_cost = 0;  // work spent on candidates that failed
    std::uint64_t candidates = 0;   // starts that passed the filter
    // The three offsets the data has chosen for the filter, once it has
    // (`three`); until then the string's own two serve.
    FilterOffsets filter = {};
};

// Whether the filter may take a third byte chosen from the data; the build
// says. DUOSCAN.EXE leaves it out: there every byte of code counts.
constexpr bool THIRD_FILTER_BYTE = DUOSCAN_THIRD_FILTER_BYTE;

// Whether the portable loops find bytes with the x86 string instruction,
// inline (dos/byte_search.h); the build says. DUOSCAN.EXE does: DOSBox runs
// `repne scasb` several times faster than a loop of ordinary instructions
// over the same bytes. Elsewhere they compare every byte, which the vector
// variants' ends and processors without vectors run.
constexpr bool STRING_INSTRUCTIONS = DUOSCAN_STRING_INSTRUCTIONS;

// The longest string counted by comparing all of its bytes at every start.
constexpr std::size_t DENSE_MAX_LENGTH = 4;

// Prepares 1 to MAX_SEARCH_LENGTH bytes for counting with `variant`.
PreparedString prepare_string(std::span<const Byte> bytes,
                              const Variant& variant = fastest_variant());

// The methods a count can go by.
enum class Method { ONE_BYTE, FILTER, DENSE, TWO_WAY };

// The method the next count of the input goes by, from what the input has
// shown so far.
Method next_method(const PreparedString& needle, const KernelState& state);

// Whether two occurrences of the string can overlap (it has a border).
inline bool can_overlap(const PreparedString& needle) { return !needle.borderless; }

// Counts the occurrences that start at or after `from` and end within the
// `size` bytes at `data`, adding them to `count`, with the string's variant.
// Returns the first start not decided: every start
// before it was counted, lies inside an occurrence counted, or cannot be
// one whatever bytes follow. It is `from` when no start at or after `from`
// leaves room for the string; otherwise it is behind the last occurrence
// counted and at least size - length + 1, and exactly the larger of the two
// but where Two-Way's shifts carried it further, over starts it showed
// cannot be occurrences. Every variant returns the same start and count for
// the same input, state and method.
std::size_t count_in(const PreparedString& needle, KernelState& state, const Byte* data,
                     std::size_t size, std::size_t from, std::uint64_t& count);

}  // namespace duoscan::kernel
