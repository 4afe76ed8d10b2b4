// The program's own texts, each once (messages.cpp): the failures and the
// verdicts. In a text, %s stands where a name goes (an input's label, an
// argument as typed) and %d where a number goes, in the order the printer
// is given them; names are written as the platform shows names
// (dos::write_name).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/failure.h"

namespace duoscan {

// The three verdicts an input can get, each with its label and numbers.
enum class Verdict {
    NOT_FOUND,  // the label
    ODD,        // the label and the count
    EVEN,       // the label, the count and the pairs
};
constexpr std::size_t VERDICT_COUNT = 3;

// Every failure's text, in the order of Message, and every verdict's, in
// the order of Verdict.
extern const std::array<std::string_view, MESSAGE_COUNT> FAILURE_TEXTS;
extern const std::array<std::string_view, VERDICT_COUNT> VERDICT_TEXTS;

std::string_view message_text(Message message);
std::string_view message_text(Verdict verdict);

// The one line on the error stream, after a run whose output could not all
// be written: the program's name and the system's reason.
std::string_view write_error_text();

// The line on the error stream for an input that is the run's own output:
// the program's name and the input's label.
std::string_view input_is_output_text();

}  // namespace duoscan
