// The program's own texts, each once (messages.cpp): the failures and the
// verdicts. In a text, %s stands where the subject or the label goes and %d
// where a number goes, in the order the printer is given them.
#pragma once

#include <string_view>

#include "common/failure.h"

namespace duoscan {

// The three verdicts an input can get, each with its label and numbers.
enum class Verdict {
    NOT_FOUND,  // the label
    ODD,        // the label and the count
    EVEN,       // the label, the count and the pairs
};

std::string_view message_text(Message message);
std::string_view message_text(Verdict verdict);

}  // namespace duoscan
