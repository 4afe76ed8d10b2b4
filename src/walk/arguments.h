// One file argument's inputs: the files it stands for, in the platform's
// order, each named by the argument's directory prefix as typed and the
// name found. Both walks expand arguments through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "dos/files.h"

namespace duoscan::walk {

struct ArgumentFiles {
    std::string_view prefix;  // of the argument, which outlives this
    dos::FileSearch search;
    std::optional<dos::Listed> found;  // the current file, its name without the prefix

    // The current input's name.
    std::string name() const { return std::string{prefix} + found->name; }
};

// Starts on the argument's files: its first file becomes the current one.
// Returns the failure of an argument that matches nothing, or whose
// directory cannot be listed, at each of `looks` looks.
[[nodiscard]] std::optional<Failure> first_file(const std::string& argument, ArgumentFiles& files,
                                                int looks = 1);

// Makes the next file the current one; false after the last, and where
// the listing failed (listing_failure says so).
bool next_file(ArgumentFiles& files);

// The current file and all after it, as listed (their names without the
// prefix), at once (dos::take_listing); the search is used up.
std::vector<dos::Listed> take_files(ArgumentFiles& files);

// Once the argument's files have run out: the failure of a listing that
// the system could not finish, which ends the run, or nothing where every
// file was listed.
[[nodiscard]] std::optional<Failure> listing_failure(const std::string& argument,
                                                     const ArgumentFiles& files);

}  // namespace duoscan::walk
