/*
 * Frames a message as a full error line and leaves by throwing, never by returning.
 */
#include "common/failure.h"

namespace duoscan {

void fatal_error(std::string_view message)
{
    std::string line = "Error: ";
    line += message;
    line += '\n';
    throw Failure{line};
}

}  // namespace duoscan
