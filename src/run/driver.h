// The pieces of the run driver that main puts together.
#pragma once

#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/types.h"

namespace duoscan::run {

// The name the usage screen and the lines on the error stream show: the
// path without its directory (cut after the last slash or backslash, or
// failing both after the last colon), in upper case, ended at its first
// full stop, and written as dos::write_name writes a file name; `built_in`
// where that leaves nothing (a path that ends in a slash, or none).
std::string derive_program_name(std::string_view path, std::string_view built_in);

// Prints the usage screen; its last line ends as the platform says
// (dos::usage_screen_end).
void print_usage(std::string_view program_name);

// 3 when some input had no occurrence, else 1 when some was odd, else 0.
int exit_status(const RunOutcome& outcome);

// Prints the failure's line and ends the run with EXIT_ERROR; the lines
// printed before stay.
[[noreturn]] void fatal_error(const Failure& failure);

// Gives the run the name its lines on the error stream go under (until
// then, BUILT_IN_NAME). The name must stay until the run ends.
void name_the_run(std::string_view name);

// Writes out the output that is left and returns the status to end with:
// `status`, or EXIT_ERROR where some output could not be written, after
// one line on the error stream that says why.
int finish_output(int status);

// The new-handler: a failed allocation can strike anywhere, and ends the
// run where it happens, with "Error: Out of memory".
[[noreturn]] void out_of_memory();

}  // namespace duoscan::run
