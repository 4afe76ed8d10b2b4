// Scanning the inputs: expanding a file argument into its files, and
// scanning one input to its verdict line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/types.h"

namespace duoscan::scan {

struct Input {
    enum class Kind { STANDARD_INPUT, NAMED_FILE };
    Kind kind = Kind::STANDARD_INPUT;
    std::string name;  // the name opened, for a named file

    // How verdicts and messages name the input.
    std::string_view label() const;
};

// Scans every file the argument stands for, in the order the platform finds
// them. Returns the failure that ends the run: an argument that matches
// nothing, or a failure of one of its files.
[[nodiscard]] std::optional<Failure> scan_argument(const SearchString& search,
                                                   const std::string& argument,
                                                   RunOutcome& outcome);

// Counts the occurrences in one input, prints its verdict line and records
// it in the outcome. Returns the open, read or close failure, if any.
[[nodiscard]] std::optional<Failure> scan_input(const SearchString& search, const Input& input,
                                                RunOutcome& outcome);

}  // namespace duoscan::scan
