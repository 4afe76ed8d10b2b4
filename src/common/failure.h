// What went wrong, as a value. The code that finds a failure returns it; the
// run driver prints its line and ends the run with EXIT_ERROR. Lines printed
// before stay; no later input is looked at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace duoscan {

// Every failure the program reports. The texts are in messages.cpp, each
// once, beside the verdicts.
enum class Message {
    OUT_OF_MEMORY,
    MISSING_SEARCH_STRING,
    MISSING_END_QUOTE,
    ENDS_AFTER_BACKSLASH,
    ENDS_AFTER_AT,
    NOT_ALPHABETIC_AFTER_AT,
    MISSING_DIGIT,
    NOT_A_DIGIT,
    MISSING_CLOSING_BRACKET,
    SEARCH_STRING_TOO_LONG,  // the subject is the limit
    TOO_MANY_FILES,
    NO_FILE_MATCHING,  // the subject is the argument as typed
    NO_FILES_MATCHING_WILDCARD,
    CANNOT_LIST,  // the subject is the argument as typed
    CANNOT_OPEN,  // the subject is the input's name
    BAD_READ,     // the subject is the input's label
    CANNOT_CLOSE,
};
constexpr std::size_t MESSAGE_COUNT = static_cast<std::size_t>(Message::CANNOT_CLOSE) + 1;

struct Failure {
    Message message;
    std::string subject = {};  // what the line names, where it names something
};

// The whole line, line end included, with the subject as it is
// (common/output.cpp, beside the printer of lines).
std::string failure_line(const Failure& failure);

}  // namespace duoscan
