// A string that can overlap itself (such as "aa" or "abab") counted in
// parts: a part's count depends on where the last occurrence of the part
// before ended, so the parts, counted at once, are joined in order. Each
// is counted again from where the count from the file's start enters it
// until the two counts meet. That costs little where they meet soon, which
// they do unless the data is periodic; there the rest of the file is
// counted from start to end, at worst the time of one count from start to
// end plus the parts counted at once before.
#pragma once

#include <cstdint>
#include <optional>

#include "scan/fan_out.h"

namespace duoscan::scan {

// Counts the parts of a string that can overlap itself, window by window;
// nothing when a read failed.
std::optional<std::uint64_t> count_joined(const PreparedString& needle, const PartsWanted& wanted,
                                          ScanBuffer& buffer);

}  // namespace duoscan::scan
