#include "cmdline/reader.h"

#include "common/failure.h"

namespace duoscan::cmdline {

namespace {

void add_file_name(FileNameList& names, std::string name)
{
    if (names.size() == MAX_FILE_NAMES) {
        fatal_error("Too many input files specified on the command line");
    }
    names.push_back(std::move(name));
}

}  // namespace

CommandLine read_command_line(std::span<const std::string_view> arguments)
{
    CommandLine line;
    std::string_view first = arguments.empty() ? std::string_view{} : arguments[0];
    CommandTail tail{first, 0, Separation::ARGUMENT_END};
    line.search_string = read_search_string(tail);
    for (std::string_view name : arguments.subspan(1)) {
        add_file_name(line.file_names, std::string{name});
    }
    return line;
}

bool holds_argument(std::string_view tail)
{
    CommandTail cursor{tail};
    skip_blanks(cursor);
    return !cursor.at_end();
}

CommandLine read_command_tail(std::string_view text)
{
    CommandLine line;
    CommandTail tail{text, 0, Separation::BLANKS};
    line.search_string = read_search_string(tail);
    while (std::optional<std::string> name = next_file_name(tail)) {
        add_file_name(line.file_names, std::move(*name));
    }
    return line;
}

std::optional<std::string> next_file_name(CommandTail& tail)
{
    skip_blanks(tail);
    if (tail.at_end()) {
        return std::nullopt;
    }
    std::size_t start = tail.cursor;
    while (!tail.at_end() && !is_blank(tail.peek())) {
        ++tail.cursor;
    }
    return std::string{tail.text.substr(start, tail.cursor - start)};
}

}  // namespace duoscan::cmdline
