// Scanning the inputs: expanding a file argument into its files, and
// scanning one input to its verdict line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/types.h"
#include "dos/dos.h"
#include "scan/kernel.h"

namespace duoscan::scan {

struct Input {
    enum class Kind { STANDARD_INPUT, NAMED_FILE };
    Kind kind = Kind::STANDARD_INPUT;
    std::string name;  // the name opened, for a named file

    // How verdicts and messages name the input.
    std::string_view label() const;
};

// Scans every file of every argument, in command-line order and, within an
// argument, in the order the platform finds them, printing each verdict.
// Returns the failure that ends the run: an argument that matches nothing,
// or a failure of one of its files; nothing after it is printed. Where the
// platform has threads (scan/parallel.cpp) files are read ahead and large
// ones in parts at once, with the very same output; elsewhere
// (scan/sequential.cpp) one after the other.
[[nodiscard]] std::optional<Failure> scan_file_arguments(const Needle& needle,
                                                         const FileNameList& arguments,
                                                         RunOutcome& outcome);

// The sequential walk: every file of every argument one after the other.
[[nodiscard]] std::optional<Failure> scan_arguments_in_turn(const Needle& needle,
                                                            const FileNameList& arguments,
                                                            RunOutcome& outcome);

// The failure of an argument that matches no file.
Failure no_file_matching(const std::string& argument);

// Scans every file the argument stands for, one after the other.
[[nodiscard]] std::optional<Failure> scan_argument(const Needle& needle,
                                                   const std::string& argument,
                                                   RunOutcome& outcome);

// Counts the occurrences in one input, prints its verdict line and records
// it in the outcome. Returns the open, read or close failure, if any.
[[nodiscard]] std::optional<Failure> scan_input(const Needle& needle, const Input& input,
                                                RunOutcome& outcome);

// Counts the occurrences in one input, or returns its failure.
[[nodiscard]] std::optional<Failure> count_input(const Needle& needle, const Input& input,
                                                 std::uint64_t& count);

// After an input's handle has been read to its count (nothing when a read
// failed): closes a named file and returns the read or close failure, if
// any; otherwise sets `count`.
[[nodiscard]] std::optional<Failure> finish_input(const Input& input, dos::Handle handle,
                                                  std::optional<std::uint64_t> counted,
                                                  std::uint64_t& count);

// Prints the verdict line for a count and records it in the outcome.
void print_verdict(std::string_view label, std::uint64_t count, RunOutcome& outcome);

}  // namespace duoscan::scan
