// One file argument's inputs: the files it stands for, in the platform's
// order, each named by the argument's directory prefix as typed and the
// name found. Both walks expand arguments through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "dos/dos.h"

namespace duoscan::scan {

struct ArgumentFiles {
    std::string_view prefix;  // of the argument, which outlives this
    dos::FileSearch search;
    std::optional<std::string> found;  // the current file, without the prefix

    // The current input's name.
    std::string name() const { return std::string{prefix} + *found; }
};

// Starts on the argument's files: its first file becomes the current one.
// Returns the failure of an argument that matches nothing.
[[nodiscard]] std::optional<Failure> first_file(const std::string& argument, ArgumentFiles& files);

// Makes the next file the current one; false after the last.
bool next_file(ArgumentFiles& files);

}  // namespace duoscan::scan
