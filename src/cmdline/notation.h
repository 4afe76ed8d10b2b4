// The search-string notation: backslash escapes, @ letters, [digits] and the
// optional surrounding double quotes, decoded from the text the user typed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/failure.h"
#include "common/types.h"

namespace duoscan::cmdline {

// What ends an unquoted string, and what must follow a closing quote.
// A raw command tail (as DOS and Windows hand it over) is split on blanks;
// a POSIX argument has been split by the shell already, so there only the
// end of the argument ends the string and blanks are ordinary characters.
enum class Separation { BLANKS, ARGUMENT_END };

// The text being read and the one cursor every reader advances. The cursor
// only moves forward, except for the step back onto a blank that ends an
// unquoted string, which leaves the blank for the file-name reader.
struct CommandTail {
    std::string_view text;
    std::size_t cursor = 0;
    Separation separation = Separation::BLANKS;

    bool at_end() const { return cursor >= text.size(); }
    char peek() const { return text[cursor]; }
};

// The space and the horizontal tab, nothing else.
bool is_blank(char c);

// Advances the cursor past blanks, up to the first non-blank or the end.
void skip_blanks(CommandTail& tail);

// Decodes the search string at the cursor into `search` and leaves the
// cursor behind it. Returns the failure for every notation error, an empty
// string and one longer than MAX_SEARCH_LENGTH.
[[nodiscard]] std::optional<Failure> read_search_string(CommandTail& tail, SearchString& search);

}  // namespace duoscan::cmdline
