// What both walks (in turn, and parallel) share: the main thread's buffer,
// the verdict lines, and the sequential walk itself.
#pragma once

#include <optional>

#include "common/failure.h"
#include "common/types.h"
#include "scan/input.h"

namespace duoscan::walk {

using kernel::PreparedString;

// The main thread's buffer, reused for every input it counts: static, so
// that DUOSCAN.EXE keeps it in its data segment and no run allocates it.
scan::ScanBuffer& main_buffer();

// Prints what came of counting an input: its verdict line, recorded in the
// outcome, or for the run's own output a line on the error stream, which
// leaves the outcome as it is. Returns the failure of an input that failed,
// which ends the run.
[[nodiscard]] std::optional<Failure> print_counted(std::string_view label,
                                                   const scan::Counted& counted,
                                                   RunOutcome& outcome);

// Counts one input in the main thread's buffer (a large file in parts on
// up to `threads` threads), prints its verdict line and records it in the
// outcome. Returns the open, read or close failure, if any.
[[nodiscard]] std::optional<Failure> scan_input(const PreparedString& needle,
                                                const scan::Input& input, RunOutcome& outcome,
                                                std::size_t threads = 1);

// The sequential walk: every file of every argument one after the other,
// a large one in parts on up to `threads` threads.
[[nodiscard]] std::optional<Failure> scan_arguments_in_turn(const PreparedString& needle,
                                                            const FileNameList& arguments,
                                                            RunOutcome& outcome,
                                                            std::size_t threads = 1);

// The walk over the file arguments that the platform runs: in parallel
// (walk/parallel.cpp) or in turn (walk/without_threads.cpp).
[[nodiscard]] std::optional<Failure> scan_file_arguments(const PreparedString& needle,
                                                         const FileNameList& arguments,
                                                         RunOutcome& outcome);

}  // namespace duoscan::walk
