// The texts of every failure and every verdict, each once.
#include "common/messages.h"

namespace duoscan {

// In the order of Message.
const std::array<std::string_view, MESSAGE_COUNT> FAILURE_TEXTS = {
    "Error: Out of memory",                                              // OUT_OF_MEMORY
    "Error: Missing search string",                                      // MISSING_SEARCH_STRING
    "Error: Missing end quote in search string",                         // MISSING_END_QUOTE
    "Error: Command line ends after \\ in search string",                // ENDS_AFTER_BACKSLASH
    "Error: Command line ends after @ in search string",                 // ENDS_AFTER_AT
    "Error: Character after @ isn't alphabetic in search string",        // NOT_ALPHABETIC_AFTER_AT
    "Error: Missing digit after [ in search string",                     // MISSING_DIGIT
    "Error: Character after [ isn't a digit in search string",           // NOT_A_DIGIT
    "Error: Missing ] in search string",                                 // MISSING_CLOSING_BRACKET
    "Error: The search string is too long, more than %d characters",     // SEARCH_STRING_TOO_LONG
    "Error: Too many input files specified on the command line",         // TOO_MANY_FILES
    "Error: couldn't find any file matching file name '%s'",             // NO_FILE_MATCHING
    "Error: couldn't find any files matching wild card file name '%s'",  // NO_FILES_MATCHING_WILDCARD
    "Error: couldn't read the directory of file name '%s'",              // CANNOT_LIST
    "Error: opening input file %s for reading",                          // CANNOT_OPEN
    "Bug?: bad read from file '%s'",                                     // BAD_READ
    "Error closing file: '%s'",                                          // CANNOT_CLOSE
};

// In the order of Verdict.
const std::array<std::string_view, VERDICT_COUNT> VERDICT_TEXTS = {
    "%s: search string not found",                           // NOT_FOUND
    "%s: odd number of search strings: %d",                  // ODD
    "%s: ok, even number of search strings: %d (%d pairs)",  // EVEN
};

// The enumerator's value is the index into FAILURE_TEXTS, so the table must follow the order of
// Message: MISSING_DIGIT is 6 and picks the seventh text. The text comes back as a template, with
// any %s or %d still in it.
std::string_view message_text(Message message)
{
    // The scoped enum needs the cast to serve as an index, and operator[] does no range check, so
    // only declared enumerators may come in.
    return FAILURE_TEXTS[static_cast<std::size_t>(message)];
}

// Overload resolution on the argument's type picks the table. The number of placeholders differs
// by verdict: one for not found, two for odd, three for even.
std::string_view message_text(Verdict verdict)
{
    // A text left out of the table would still compile: std::array fills the tail with empty
    // views.
    return VERDICT_TEXTS[static_cast<std::size_t>(verdict)];
}

// Kept out of FAILURE_TEXTS, as no Message stands for it. The view is of a literal, so it stays
// valid for the whole run.
std::string_view write_error_text() { return "%s: write error: %s"; }

// Takes two strings, in the order of the placeholders.
std::string_view input_is_output_text() { return "%s: %s: input file is also the output"; }

}  // namespace duoscan
