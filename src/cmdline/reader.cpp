/*
 * Splits a command line into one search string and a bounded list of file names, from words the
 * shell has split or from one raw tail. Both readers decode the string first, since in a raw tail
 * the names begin where it ends, and both stop at the first failure.
 */
#include "cmdline/reader.h"

namespace duoscan::cmdline {

namespace {

[[nodiscard]] std::optional<Failure> add_file_name(FileNameList& names, std::string_view name)
{
    // Checked before adding, so the list can fill to MAX_FILE_NAMES and only the name after that
    // fails.
    if (names.size() == MAX_FILE_NAMES) {
        return Failure{Message::TOO_MANY_FILES};
    }
    names.emplace_back(name);
    return std::nullopt;
}

}  // namespace

std::optional<Failure> read_command_line(std::span<const std::string_view> arguments,
                                         CommandLine& line)
{
    std::string_view first = arguments.empty() ? std::string_view{} : arguments[0];
    CommandTail tail{first, 0, Separation::ARGUMENT_END};
    if (std::optional<Failure> failure = read_search_string(tail, line.search_string)) {
        return failure;
    }
    line.file_names.clear();
    // An empty span has already failed above as a missing string, so subspan(1) has an element to
    // skip.
    for (std::string_view name : arguments.subspan(1)) {
        if (std::optional<Failure> failure = add_file_name(line.file_names, name)) {
            return failure;
        }
    }
    return std::nullopt;
}

bool holds_argument(std::string_view tail)
{
    CommandTail cursor{tail};
    skip_blanks(cursor);
    return !cursor.at_end();
}

std::optional<Failure> read_command_tail(std::string_view text, CommandLine& line)
{
    CommandTail tail{text, 0, Separation::BLANKS};
    if (std::optional<Failure> failure = read_search_string(tail, line.search_string)) {
        return failure;
    }
    line.file_names.clear();
    while (std::optional<std::string_view> typed = next_file_name(tail)) {
        if (std::optional<Failure> failure = add_file_name(line.file_names, *typed)) {
            return failure;
        }
        // The quotes only grouped: no Windows or MS-DOS name holds one.
        std::erase(line.file_names.back(), '"');
    }
    return std::nullopt;
}

std::optional<std::string_view> next_file_name(CommandTail& tail)
{
    skip_blanks(tail);
    if (tail.at_end()) {
        return std::nullopt;
    }
    const std::size_t start = tail.cursor;
    for (bool quoted = false; !tail.at_end() && (quoted || !is_blank(tail.peek())); ++tail.cursor) {
        // Each quote flips the state: a"b c"d e gives a"b c"d, and an unclosed quote runs to the
        // end of the tail.
        quoted = quoted != (tail.peek() == '"');
    }
    return tail.text.substr(start, tail.cursor - start);
}

}  // namespace duoscan::cmdline
