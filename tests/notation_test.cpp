// The search-string notation and the command-line readers, as tables of
// what is typed and what it gives: the bytes, the file names, or the line
// that ends the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/reader.h"
#include "common/failure.h"

namespace duoscan::cmdline {
namespace {

using namespace std::string_literals;

// A failure's line after a "!", which no decoded string in the tables
// begins with.
std::string marked(const Failure& failure)
{
    std::string text = "!";
    text += failure_line(failure);
    return text;
}

// The decoded bytes, or the failure line prefixed with "!".
std::string decode(std::string_view typed, Separation separation)
{
    CommandTail tail{typed, 0, separation};
    SearchString s;
    if (std::optional<Failure> failure = read_search_string(tail, s)) {
        return marked(*failure);
    }
    return {reinterpret_cast<const char*>(s.bytes.data()), s.length};
}

struct NotationCase {
    std::string typed;
    std::string expected;  // the bytes, or "!" and the failure line
};

// Rules that do not depend on how the command line was split.
const std::vector<NotationCase> SHARED_CASES = {
    {"abc", "abc"},
    {"a\"b", "a\"b"},  // unquoted: a quote is ordinary
    {"\\t\\T\\s\\S", "\t\t  "},
    {"\\n", "\r\n"},  // at the very end, the line feed still comes
    {"a\\nb", "a\r\nb"},
    {"\\N", "\r\n"},
    {"\\\\\\\"\\[\\@\\x\\5", "\\\"[@x5"},
    {"\\ ", " "},  // an escaped blank goes on, quoted or not
    {"@A@a@Z@z@m", "\x01\x01\x1a\x1a\x0d"},
    {"[65][0065][256][321][0]x", "AA\0A\0x"s},
    {"[65601]", "A"},  // 16-bit wrap keeps the low byte of the number
    {"[255][128]", "\xff\x80"},
    {"\"ab\"", "ab"},
    {"\"a\\\"b\"", "a\"b"},  // an escaped quote never closes
    {"\"a\"b\"", "a\"b"},    // a middle quote is data
    {"\\", "!Error: Command line ends after \\ in search string\n"},
    {"@", "!Error: Command line ends after @ in search string\n"},
    {"@[", "!Error: Character after @ isn't alphabetic in search string\n"},
    {"@1", "!Error: Character after @ isn't alphabetic in search string\n"},
    {"@@", "!Error: Character after @ isn't alphabetic in search string\n"},
    {"[", "!Error: Missing digit after [ in search string\n"},
    {"[]", "!Error: Character after [ isn't a digit in search string\n"},
    {"[x]", "!Error: Character after [ isn't a digit in search string\n"},
    {"[12", "!Error: Missing ] in search string\n"},
    {"[12x]", "!Error: Missing ] in search string\n"},
    {"\"", "!Error: Missing end quote in search string\n"},
    {"\"abc", "!Error: Missing end quote in search string\n"},
    {"\"abc\\\"", "!Error: Missing end quote in search string\n"},
    {"\"\"", "!Error: Missing search string\n"},
    {"", "!Error: Missing search string\n"},
    {std::string(1024, 'x'), std::string(1024, 'x')},
    {std::string(1022, 'x') + "\\n", std::string(1022, 'x') + "\r\n"},
    {std::string(1025, 'x'), "!Error: The search string is too long, more than 1024 characters\n"},
    {std::string(1023, 'x') + "\\n",
     "!Error: The search string is too long, more than 1024 characters\n"},
    {"\"" + std::string(1024, 'x') + "\"", std::string(1024, 'x')},
};

TEST(Notation, SharedRulesInBothSplittings)
{
    for (Separation separation : {Separation::ARGUMENT_END, Separation::BLANKS}) {
        for (const NotationCase& c : SHARED_CASES) {
            EXPECT_EQ(decode(c.typed, separation), c.expected)
                << "typed: " << c.typed.substr(0, 40)
                << (separation == Separation::BLANKS ? " (raw tail)" : " (argument)");
        }
    }
}

// A POSIX argument has been split by the shell: blanks are data, and a quote
// closes only as the argument's last character.
TEST(Notation, ShellArgumentKeepsBlanks)
{
    const std::vector<NotationCase> cases = {
        {"Hello again", "Hello again"}, {"\"Hello again\"", "Hello again"},
        {"  a\tb ", "  a\tb "},         {" ", " "},
        {"\"a\" b\"", "a\" b"},         {"\"a\" b", "!Error: Missing end quote in search string\n"},
        {"\"ab\"cd\"", "ab\"cd"},       {"ab\"", "ab\""},  // unquoted: a last quote closes nothing
        {"a\"b\"", "a\"b\""},
    };
    for (const NotationCase& c : cases) {
        EXPECT_EQ(decode(c.typed, Separation::ARGUMENT_END), c.expected) << "typed: " << c.typed;
    }
}

struct TailCase {
    std::string typed;
    std::string expected;  // the bytes, or "!" and the failure line
    std::vector<std::string> file_names;
};

std::string read_tail(std::string_view typed, std::vector<std::string>* names)
{
    CommandLine line;
    if (std::optional<Failure> failure = read_command_tail(typed, line)) {
        return marked(*failure);
    }
    *names = line.file_names;
    const SearchString& s = line.search_string;
    return {reinterpret_cast<const char*>(s.bytes.data()), s.length};
}

// A raw tail, as DOS and Windows hand it over: blanks split it.
TEST(Notation, RawTailSplitsOnBlanks)
{
    const std::vector<TailCase> cases = {
        {" ab f1 f2", "ab", {"f1", "f2"}},
        {" \"Hello again\" letter.doc", "Hello again", {"letter.doc"}},
        {"\"ab\"cd\" f", "ab\"cd", {"f"}},
        {"\"a b\\\" c\"", "a b\" c", {}},
        {"a\\ b", "a b", {}},
        {"ab   ", "ab", {}},
        {"ab\t\tf1\t f2 ", "ab", {"f1", "f2"}},
        // In a name a double quote groups blanks and is dropped, up to the
        // end where it is not closed; a backslash is an ordinary character.
        {"ab \"q\\x\"", "ab", {"q\\x"}},
        {"ab \"my dir\\a b.txt\" \"\" x\"y z", "ab", {"my dir\\a b.txt", "", "xy z"}},
        {"a\rb\n f\r", "a\rb\n", {"f\r"}},
        {"\"\" f", "!Error: Missing search string\n", {}},
        {"   ", "!Error: Missing search string\n", {}},
        {"\"a\"b", "!Error: Missing end quote in search string\n", {}},
    };
    for (const TailCase& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(read_tail(c.typed, &names), c.expected) << "typed: " << c.typed;
        EXPECT_EQ(names, c.file_names) << "typed: " << c.typed;
    }
}

TEST(CommandLine, FileNameLimitIs63)
{
    const std::string too_many = "!Error: Too many input files specified on the command line\n";
    std::string tail = "x";
    std::vector<std::string> words(1, "x");
    for (int i = 1; i <= 63; ++i) {
        tail += " f" + std::to_string(i);
        words.push_back("f " + std::to_string(i));
    }
    std::vector<std::string> names;
    EXPECT_EQ(read_tail(tail, &names), "x");
    EXPECT_EQ(names.size(), 63u);

    auto read_words = [](const std::vector<std::string>& w) -> std::string {
        std::vector<std::string_view> views(w.begin(), w.end());
        CommandLine line;
        if (std::optional<Failure> failure = read_command_line(views, line)) {
            return marked(*failure);
        }
        return std::to_string(line.file_names.size()) + " " + line.file_names.back();
    };
    EXPECT_EQ(read_words(words), "63 f 63");  // names are kept whole, blanks included

    EXPECT_EQ(read_tail(tail + " f64", &names), too_many);
    words.push_back("f64");
    EXPECT_EQ(read_words(words), too_many);
}

TEST(CommandLine, ATailOfBlanksHoldsNoArgument)
{
    EXPECT_FALSE(holds_argument(""));
    EXPECT_FALSE(holds_argument(" \t  \t"));
    EXPECT_TRUE(holds_argument("  \""));  // a lone quote is an argument
    EXPECT_TRUE(holds_argument("\r"));
}

TEST(CommandLine, StandardInputModeWithoutNames)
{
    std::vector<std::string_view> words = {"abc"};
    CommandLine line;
    ASSERT_EQ(read_command_line(words, line), std::nullopt);
    EXPECT_TRUE(line.file_names.empty());
    words.push_back("f");
    ASSERT_EQ(read_command_line(words, line), std::nullopt);
    EXPECT_FALSE(line.file_names.empty());
    ASSERT_EQ(read_command_tail(" abc \t ", line), std::nullopt);
    EXPECT_TRUE(line.file_names.empty());
}

}  // namespace
}  // namespace duoscan::cmdline
