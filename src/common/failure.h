// How an error ends the run: the code that finds it throws a Failure holding
// the complete line to print, and main prints it and exits with EXIT_ERROR.
// Lines printed before stay; no later input is looked at.
#pragma once

#include <string>
#include <string_view>

namespace duoscan {

struct Failure {
    std::string line;  // the whole message, line end included
};

// Ends the run with "Error: <message>" on a line of its own.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace duoscan
