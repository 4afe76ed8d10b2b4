// Fuzzes the command-line readers. The input is split at NUL bytes into
// arguments (a real argument never holds one): the first is the search
// string, the rest file names. The whole input is also read as a raw
// command tail. Each read must give a string of 1 to 1024 bytes and at most
// 63 names, or end with one of the known messages; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/reader.h"
#include "common/failure.h"

namespace {

// The lines of the failures a command line can have, from the message
// table itself.
const std::set<std::string>& known_lines()
{
    using duoscan::Message;
    static const std::set<std::string> lines = [] {
        std::set<std::string> known;
        for (Message message :
             {Message::MISSING_SEARCH_STRING, Message::MISSING_END_QUOTE,
              Message::ENDS_AFTER_BACKSLASH, Message::ENDS_AFTER_AT,
              Message::NOT_ALPHABETIC_AFTER_AT, Message::MISSING_DIGIT, Message::NOT_A_DIGIT,
              Message::MISSING_CLOSING_BRACKET, Message::TOO_MANY_FILES}) {
            known.insert(duoscan::failure_line({message}));
        }
        known.insert(duoscan::failure_line({Message::SEARCH_STRING_TOO_LONG, "1024"}));
        return known;
    }();
    return lines;
}

void check(const duoscan::cmdline::CommandLine& line)
{
    if (line.search_string.length < 1 || line.search_string.length > duoscan::MAX_SEARCH_LENGTH ||
        line.file_names.size() > duoscan::MAX_FILE_NAMES) {
        std::abort();
    }
}

template <class Read>
void expect_string_or_known_failure(Read read)
{
    duoscan::cmdline::CommandLine line;
    if (std::optional<duoscan::Failure> failure = read(line)) {
        if (known_lines().count(duoscan::failure_line(*failure)) == 0) {
            std::abort();
        }
    } else {
        check(line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    std::vector<std::string_view> arguments;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= input.size(); ++at) {
        if (at == input.size() || input[at] == '\0') {
            arguments.push_back(input.substr(start, at - start));
            start = at + 1;
        }
    }
    expect_string_or_known_failure(
        [&](auto& line) { return duoscan::cmdline::read_command_line(arguments, line); });
    if (input.find('\0') == std::string_view::npos) {
        expect_string_or_known_failure(
            [&](auto& line) { return duoscan::cmdline::read_command_tail(input, line); });
    }
    return 0;
}
