// The texts of every failure and every verdict, each once.
#include "common/messages.h"

namespace duoscan {

std::string_view message_text(Message message)
{
    switch (message) {
    case Message::OUT_OF_MEMORY:
        return "Error: Out of memory";
    case Message::MISSING_SEARCH_STRING:
        return "Error: Missing search string";
    case Message::MISSING_END_QUOTE:
        return "Error: Missing end quote in search string";
    case Message::ENDS_AFTER_BACKSLASH:
        return "Error: Command line ends after \\ in search string";
    case Message::ENDS_AFTER_AT:
        return "Error: Command line ends after @ in search string";
    case Message::NOT_ALPHABETIC_AFTER_AT:
        return "Error: Character after @ isn't alphabetic in search string";
    case Message::MISSING_DIGIT:
        return "Error: Missing digit after [ in search string";
    case Message::NOT_A_DIGIT:
        return "Error: Character after [ isn't a digit in search string";
    case Message::MISSING_CLOSING_BRACKET:
        return "Error: Missing ] in search string";
    case Message::SEARCH_STRING_TOO_LONG:
        return "Error: The search string is too long, more than %d characters";
    case Message::TOO_MANY_FILES:
        return "Error: Too many input files specified on the command line";
    case Message::NO_FILE_MATCHING:
        return "Error: couldn't find any file matching file name '%s'";
    case Message::NO_FILES_MATCHING_WILDCARD:
        return "Error: couldn't find any files matching wild card file name '%s'";
    case Message::CANNOT_OPEN:
        return "Error: opening input file %s for reading";
    case Message::BAD_READ:
        return "Bug?: bad read from file '%s'";
    case Message::CANNOT_CLOSE:
        return "Error closing file: '%s'";
    }
    return "Error";
}

std::string_view message_text(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NOT_FOUND:
        return "%s: search string not found";
    case Verdict::ODD:
        return "%s: odd number of search strings: %d";
    case Verdict::EVEN:
        return "%s: ok, even number of search strings: %d (%d pairs)";
    }
    return "%s";
}

std::string_view write_error_text() { return "%s: write error: %s"; }

}  // namespace duoscan
