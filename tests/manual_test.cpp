// The manual page and the README against the program: the messages they
// list are exactly the program's, and every message, verdict line and exit
// status the manual lists is one the program really has. Its rendering is
// checked by groff in a test of its own (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/messages.h"
#include "common/types.h"
#include "support.h"

namespace duoscan::testing {
namespace {

const char PLACEHOLDER = '\x01';

// The lines of a section of the manual page, as they print: escapes turned
// into their characters, fonts dropped, italic words made placeholders.
std::vector<std::string> section(const std::string& name)
{
    std::istringstream page(read_file(DUOSCAN_SOURCE_DIR "/doc/duoscan.1.in"));
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (!inside) {
            continue;
        }
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 3, "\\fI") == 0) {
                std::size_t close = line.find("\\fP", i);
                text += PLACEHOLDER;
                i = close + 2;
            } else if (line.compare(i, 4, "\\(aq") == 0) {
                text += '\'';
                i += 3;
            } else if (line.compare(i, 4, "\\(dq") == 0) {
                text += '"';
                i += 3;
            } else if (line.compare(i, 2, "\\e") == 0) {
                text += '\\';
                i += 1;
            } else {
                text += line[i];
            }
        }
        lines.push_back(text);
    }
    return lines;
}

// The lines between .nf and .fi of a section: its literal display.
std::vector<std::string> display(const std::string& name)
{
    std::vector<std::string> shown;
    bool inside = false;
    for (const std::string& line : section(name)) {
        if (line == ".nf" || line == ".fi") {
            inside = line == ".nf";
        } else if (inside) {
            shown.push_back(line);
        }
    }
    return shown;
}

std::regex pattern_of(const std::string& text)
{
    std::string pattern;
    for (char c : text) {
        if (c == PLACEHOLDER) {
            pattern += ".+";
        } else if (std::string_view{".^$|()[]{}*+?\\"}.find(c) != std::string_view::npos) {
            pattern += '\\';
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return std::regex(pattern);
}

bool printed(const std::string& text, const std::vector<std::string>& lines)
{
    std::regex pattern = pattern_of(text);
    for (const std::string& line : lines) {
        if (std::regex_match(line, pattern)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A text of the message table with a placeholder for each name and number.
std::string with_placeholders(std::string_view text)
{
    std::string line;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 1 < text.size()) {
            line += PLACEHOLDER;
            ++at;
        } else {
            line += text[at];
        }
    }
    return line;
}

// The failures of the message table as the documents show them: a name as
// a placeholder, the one number (the longest search string) as it is; and
// the line of a write error.
std::set<std::string> documented_messages()
{
    std::set<std::string> table;
    for (std::size_t m = 0; m < MESSAGE_COUNT; ++m) {
        const auto message = static_cast<Message>(m);
        const bool number = message_text(message).find("%d") != std::string_view::npos;
        std::string line = failure_line(
            {message, number ? std::to_string(MAX_SEARCH_LENGTH) : std::string{PLACEHOLDER}});
        line.pop_back();
        table.insert(line);
    }
    table.insert(with_placeholders(write_error_text()));
    return table;
}

// Whether a document lists exactly the table's messages; where not, the
// texts that only one of the two has (a placeholder shows as NAME).
::testing::AssertionResult lists_the_table(const std::vector<std::string>& listed)
{
    const std::set<std::string> table = documented_messages();
    const std::set<std::string> shown(listed.begin(), listed.end());
    std::string differences;
    auto readable = [](std::string text) {
        for (std::size_t at = text.find(PLACEHOLDER); at != std::string::npos;
             at = text.find(PLACEHOLDER)) {
            text.replace(at, 1, "NAME");
        }
        return text;
    };
    for (const std::string& text : table) {
        if (shown.count(text) == 0) {
            differences += "\n  not listed: " + readable(text);
        }
    }
    for (const std::string& text : shown) {
        if (table.count(text) == 0) {
            differences += "\n  not in the table: " + readable(text);
        }
    }
    if (listed.size() != shown.size()) {
        differences += "\n  a message listed twice";
    }
    if (differences.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differences;
}

// The manual's list of diagnostics is the program's table of messages, each
// once, and every one of them is brought about here. A file that fails to
// close and memory that runs out take the fault library; where there is
// none (under a wrapper or a sanitizer) only these two texts are looked for
// in the program.
TEST(Manual, ListsTheMessagesTheProgramPrints)
{
    TempDir dir;
    dir.write("even", "xx");
    dir.write("odd", "x");
    dir.write("none", "");
    const std::string socket_path = dir.path() + "/sock";
    UnixSocket socket(socket_path);
    std::vector<std::string> too_many = {"x"};
    too_many.resize(65, "f");

    const std::vector<std::vector<std::string>> runs = {
        {""},
        {"\"ab"},
        {"ab\\"},
        {"@"},
        {"@1"},
        {"["},
        {"[]"},
        {"[1x]"},
        {std::string(1025, 'a')},
        too_many,
        {"x", dir.path() + "/missing"},
        {"x", dir.path() + "/*.missing"},
        {"x", socket_path},
        {"x", "/proc/self/mem"},
        {"x", dir.path() + "/even", dir.path() + "/odd", dir.path() + "/none"},
    };
    std::vector<std::string> seen;
    for (const auto& args : runs) {
        for (const std::string& line : lines_of(run_duoscan(args).out)) {
            seen.push_back(line);
        }
    }
    RunOptions full;
    full.out = RunOptions::Out::FULL;
    for (const std::string& line : lines_of(run_duoscan({"x", dir.path() + "/even"}, full).err)) {
        seen.push_back(line);
    }
    const std::vector<std::string> close_fails = with_shim({"DUOSCAN_SHIM_CLOSE_FAILS=odd"});
    const bool shim = !close_fails.empty();
    if (shim) {
        const std::pair<std::vector<std::string>, std::string> faults[] = {
            {close_fails, "/odd"},
            {with_shim({"DUOSCAN_SHIM_MEMORY_AFTER=0"}), "/even"},
            {with_shim({"DUOSCAN_SHIM_READDIR_FAILS=" + dir.path() + ":0"}), "/*"},
        };
        for (const auto& [environment, argument] : faults) {
            RunOptions options;
            options.environment = environment;
            for (const std::string& line :
                 lines_of(run({"x", dir.path() + argument}, options).out)) {
                seen.push_back(line);
            }
        }
    }

    const std::set<std::string> table = documented_messages();
    ASSERT_GT(table.size(), static_cast<std::size_t>(Message::CANNOT_CLOSE) + 1);
    const std::vector<std::string> messages = display("DIAGNOSTICS");
    EXPECT_EQ(messages.size(), table.size()) << "a message listed twice";
    EXPECT_TRUE(lists_the_table(messages)) << "the manual page";

    // Only the fault library makes a close or a listing fail, or memory run
    // out.
    const std::string closing = "Error closing file: '";
    const std::string listing = "Error: couldn't read the directory";
    const std::string out_of_memory = "Error: Out of memory";
    std::vector<std::string> unchecked;
    for (const std::string& message : messages) {
        if (!shim && (message == out_of_memory || message.rfind(closing, 0) == 0 ||
                      message.rfind(listing, 0) == 0)) {
            unchecked.push_back(message);
        } else {
            EXPECT_TRUE(printed(message, seen)) << "the program never prints: " << message;
        }
    }
    std::vector<std::string> verdicts = display("OUTPUT");
    EXPECT_EQ(verdicts.size(), 3u);
    for (const std::string& verdict : verdicts) {
        EXPECT_TRUE(printed(verdict, seen)) << "the program never prints: " << verdict;
    }
    if (!unchecked.empty()) {
        std::string which;
        for (const std::string& message : unchecked) {
            which += "\n  " + message;
        }
        GTEST_SKIP() << "every other message checked; without the fault library (under a "
                        "wrapper or a sanitizer) nothing makes the program print:"
                     << which;
    }
}

TEST(Manual, ListsTheExitStatuses)
{
    std::set<int> listed;
    std::vector<std::string> lines = section("EXIT STATUS");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP" && lines[i + 1].rfind(".B ", 0) == 0) {
            listed.insert(std::stoi(lines[i + 1].substr(3)));
        }
    }
    EXPECT_EQ(listed, (std::set<int>{EXIT_ALL_EVEN, EXIT_ODD, EXIT_ERROR, EXIT_NOT_FOUND}));
}

// The lines of a document that list messages, with a placeholder for
// NAME, PATTERN, PROGRAM and REASON: in the README those of its examples,
// in the users' READMEs of the zips those indented by four blanks.
std::vector<std::string> listed_messages(const std::string& path, bool markdown)
{
    std::istringstream document(read_file(path));
    std::vector<std::string> listed;
    bool example = false;
    for (std::string line; std::getline(document, line);) {
        if (markdown && line.rfind("```", 0) == 0) {
            example = !example;
            continue;
        }
        if (!markdown) {
            if (line.rfind("    ", 0) != 0) {
                continue;
            }
            line.erase(0, 4);
        } else if (!example) {
            continue;
        }
        if (!(line.rfind("Error", 0) == 0 || line.rfind("Bug?", 0) == 0 ||
              line.rfind("PROGRAM:", 0) == 0)) {
            continue;
        }
        for (const char* word : {"NAME", "PATTERN", "PROGRAM", "REASON"}) {
            for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word)) {
                line.replace(at, std::strlen(word), 1, PLACEHOLDER);
            }
        }
        listed.push_back(line);
    }
    return listed;
}

// The README's lists of messages, and those of the users' READMEs that the
// Windows and MS-DOS zips ship, are the program's table, each once.
TEST(Readme, ListsTheMessagesTheProgramPrints)
{
    for (auto [path, markdown] :
         {std::pair{"/README.md", true}, std::pair{"/packaging/windows/README.txt", false},
          std::pair{"/packaging/msdos/README.TXT", false}}) {
        const std::vector<std::string> listed =
            listed_messages(std::string(DUOSCAN_SOURCE_DIR) + path, markdown);
        EXPECT_TRUE(lists_the_table(listed)) << path;
    }
}

// The rows of a notation table, each as its words: in the README's table
// with its cells' backticks dropped, in a user's README the indented lines
// from the one that begins with "Written" to the next empty one.
std::vector<std::string> notation_rows(const std::string& path, bool markdown)
{
    std::istringstream document(read_file(path));
    std::vector<std::string> rows;
    bool inside = false;
    for (std::string line; std::getline(document, line);) {
        const bool header = markdown ? line.rfind("| Written | Gives |", 0) == 0
                                     : line.rfind("    Written ", 0) == 0;
        if (header) {
            inside = true;
            continue;
        }
        if (!inside || (markdown && line.rfind("|---", 0) == 0)) {
            continue;
        }
        if (line.empty()) {
            break;
        }
        std::string words;
        std::istringstream split(line);
        for (std::string word; split >> word;) {
            if (markdown) {
                word.erase(std::remove(word.begin(), word.end(), '`'), word.end());
                if (word == "|" || word.empty()) {
                    continue;
                }
            }
            words += (words.empty() ? "" : " ") + word;
        }
        rows.push_back(words);
    }
    return rows;
}

// The users' READMEs show the README's notation, row for row.
TEST(Readme, UsersReadmesShowTheNotation)
{
    const std::vector<std::string> rows = notation_rows(DUOSCAN_SOURCE_DIR "/README.md", true);
    ASSERT_EQ(rows.size(), 8u);
    for (const char* path : {"/packaging/windows/README.txt", "/packaging/msdos/README.TXT"}) {
        EXPECT_EQ(notation_rows(std::string(DUOSCAN_SOURCE_DIR) + path, false), rows) << path;
    }
}

// The Windows and MS-DOS suites compare the program's output with copies of
// its texts. Every copy there (a line's text from a message's first word,
// or a verdict's, to the end of the line or a double quote) must be one of
// the table's texts with its names and numbers filled in, so that a text
// changed in the table fails here, not only in the slow suites.
TEST(Suites, CopyTheMessageTable)
{
    std::vector<std::regex> texts;
    auto add = [&](std::string_view text) {
        if (text.rfind("%s: ", 0) == 0) {
            text.remove_prefix(4);  // the label, which the copies leave to the line
        }
        std::string pattern;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '%' && at + 1 < text.size()) {
                pattern += text[++at] == 'd' ? "[0-9]+" : ".+";
            } else if (std::string_view{".^$|()[]{}*+?\\"}.find(text[at]) !=
                       std::string_view::npos) {
                pattern += '\\';
                pattern += text[at];
            } else {
                pattern += text[at];
            }
        }
        texts.emplace_back(pattern);
    };
    for (std::string_view text : FAILURE_TEXTS) {
        add(text);
    }
    for (std::string_view text : VERDICT_TEXTS) {
        add(text);
    }
    add(write_error_text());
    const auto is_a_text = [&](const std::string& copy) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::regex& text) { return std::regex_match(copy, text); });
    };

    std::size_t copies = 0;
    for (const char* suite : {"/tests/windows/suite.sh", "/tests/msdos/suite.sh"}) {
        std::istringstream script(read_file(std::string(DUOSCAN_SOURCE_DIR) + suite));
        for (std::string line; std::getline(script, line);) {
            if (line.find_first_not_of(' ') != std::string::npos &&
                line[line.find_first_not_of(' ')] == '#') {
                continue;
            }
            std::size_t from = std::string::npos;
            for (const char* word : {"Error", "Bug?", "search string not found", "odd number",
                                     "ok, even number", "write error"}) {
                from = std::min(from, line.find(word));
            }
            if (from == std::string::npos) {
                continue;
            }
            std::string copy = line.substr(from, line.find('"', from) - from);
            if (!copy.empty() && copy.back() == '\'' && !is_a_text(copy)) {
                copy.pop_back();  // a shell quote around the copy
            }
            EXPECT_TRUE(is_a_text(copy)) << suite << ": no text of the table: " << copy;
            ++copies;
        }
    }
    EXPECT_GT(copies, 20u);
}

}  // namespace
}  // namespace duoscan::testing
