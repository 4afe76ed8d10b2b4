// Scanning the inputs: counting one input to its verdict, and walking the
// file arguments in command-line order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/types.h"
#include "dos/dos.h"
#include "scan/kernel.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

struct Input {
    enum class Kind { STANDARD_INPUT, NAMED_FILE };
    Kind kind = Kind::STANDARD_INPUT;
    std::string name;  // the name opened, for a named file

    // How verdicts and messages name the input.
    std::string_view label() const;
};

// How one input is counted.
struct Reading {
    // Ahead of the input's turn: never wait at an open, take only an
    // ordinary file too small to be counted in parts, and leave anything
    // else, and anything that fails, to the input's turn.
    bool ahead = false;
    // The threads that may count a large ordinary file in parts; 1: none.
    std::size_t threads = 1;
    // Ahead: the listing showed the input an ordinary file just now, which
    // stands in for the look by name before it is opened.
    bool listed_ordinary = false;
};

// What came of counting one input.
struct Counted {
    enum class Outcome { COUNTED, FAILED, LEFT_TO_TURN };
    Outcome outcome = Outcome::COUNTED;
    std::uint64_t count = 0;
    // FAILED: what the line says; its subject is the input's label.
    Message failure = Message::CANNOT_OPEN;
    // The open failed for want of a descriptor.
    bool no_descriptor = false;
    // Ahead: the file as it was when it was opened.
    dos::FileInfo seen;
};

// Counts one input through `buffer`: opens a named file, reads and counts
// it, and closes it. The one way every walk counts an input. Allocates
// nothing, so that a thread reading ahead never runs out of memory here.
Counted count_input(const PreparedString& needle, const Input& input, ScanBuffer& buffer,
                    const Reading& reading);

// Counts one input in the main thread's buffer, prints its verdict line and
// records it in the outcome. Returns the open, read or close failure, if
// any.
[[nodiscard]] std::optional<Failure> scan_input(const PreparedString& needle, const Input& input,
                                                RunOutcome& outcome, const Reading& reading = {});

// Prints the verdict line for a count and records it in the outcome.
void print_verdict(std::string_view label, std::uint64_t count, RunOutcome& outcome);

// Scans every file of every argument, in command-line order and, within an
// argument, in the order the platform finds them, printing each verdict.
// Returns the failure that ends the run: an argument that matches nothing,
// or a failure of one of its files; nothing after it is printed. Where the
// platform has threads (scan/parallel.cpp) files are read ahead and large
// ones in parts at once, with the very same output; elsewhere
// (scan/without_threads.cpp) one after the other.
[[nodiscard]] std::optional<Failure> scan_file_arguments(const PreparedString& needle,
                                                         const FileNameList& arguments,
                                                         RunOutcome& outcome);

// The sequential walk: every file of every argument one after the other.
[[nodiscard]] std::optional<Failure> scan_arguments_in_turn(const PreparedString& needle,
                                                            const FileNameList& arguments,
                                                            RunOutcome& outcome);

}  // namespace duoscan::scan
