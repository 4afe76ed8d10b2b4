// Reading the command line into the search string and the file-name list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmdline/notation.h"
#include "common/failure.h"
#include "common/types.h"

namespace duoscan::cmdline {

struct CommandLine {
    SearchString search_string;
    FileNameList file_names;  // none: standard input is read instead
};

// The shell's words after the program name: the first is the search string,
// every later one a file name exactly as given, blanks included. Returns the
// failure that ends the run, if any.
[[nodiscard]] std::optional<Failure> read_command_line(std::span<const std::string_view> arguments,
                                                       CommandLine& line);

// True when a raw command tail holds anything but blanks and tabs.
bool holds_argument(std::string_view tail);

// A raw command tail, as typed after the program name: the search string,
// then file names separated by blanks and tabs (next_file_name).
[[nodiscard]] std::optional<Failure> read_command_tail(std::string_view tail, CommandLine& line);

// The next file name of a raw tail as typed, or nothing at its end: a run
// of characters up to a blank outside double quotes. A double quote groups
// blanks into the name, as Windows programs read their command lines, and
// read_command_tail drops it: no Windows or MS-DOS name holds one. A
// backslash is an ordinary character, the separator of a path.
std::optional<std::string_view> next_file_name(CommandTail& tail);

}  // namespace duoscan::cmdline
