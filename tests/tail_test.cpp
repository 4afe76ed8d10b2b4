// The raw command tails of the shared table (tail_cases.txt), through the
// tail reader that the Windows and MS-DOS builds use, with the verdicts a
// run would print for the table's fixtures.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline/reader.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

// Puts to in place of each from, left to right. The scan goes on behind the text just put in, so a
// replacement that contains from is not replaced again. from must not be empty, or the loop would
// not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(Tail, SharedTableOfCommandTails)
{
    std::istringstream table(read_file(DUOSCAN_SOURCE_DIR "/tests/tail_cases.txt"));
    std::vector<std::pair<std::string, std::string>> cases;  // tail, lines printed
    std::map<std::string, std::string> files;
    for (std::string row; std::getline(table, row);) {
        if (row.empty() || row[0] == '#') {
            continue;
        }
        if (row.rfind("file | ", 0) == 0) {
            // The mark "file | " is seven characters: "file | a.txt | xy" leaves "a.txt | xy",
            // with the bar at 5 and the data "xy" from 8.
            row = row.substr(7);
            const std::size_t bar = row.find(" | ");
            std::string data = row.substr(bar + 3);
            // Each \x with its two hex digits becomes one byte, \x41 an A. The search resumes
            // behind that byte, so a decoded backslash cannot begin another escape.
            for (std::size_t at = data.find("\\x"); at != std::string::npos;
                 at = data.find("\\x", at + 1)) {
                data.replace(at, 4, 1,
                             static_cast<char>(std::stoi(data.substr(at + 2, 2), nullptr, 16)));
            }
            files[row.substr(0, bar)] = data;
            continue;
        }
        const std::size_t bar = row.find(" | ");
        // " / " parts the printed lines and the last gets its own line end: "a / b" becomes
        // "a\nb\n".
        cases.emplace_back(replace_all(row.substr(0, bar), "<TAB>", "\t"),
                           replace_all(row.substr(bar + 3), " / ", "\n") + "\n");
    }
    // With no cases the loop below would pass without comparing anything.
    ASSERT_GT(cases.size(), 10u);
    for (const auto& [tail, expected] : cases) {
        cmdline::CommandLine line;
        std::string printed;
        // A tail that the reader refuses prints its failure line alone, and no fixture is
        // searched.
        if (std::optional<Failure> failure = cmdline::read_command_tail(" " + tail, line)) {
            printed = failure_line(*failure);
        } else {
            const std::string search(line.search_string.bytes.begin(),
                                     line.search_string.bytes.begin() +
                                         static_cast<std::ptrdiff_t>(line.search_string.length));
            for (const std::string& name : line.file_names) {
                // Checked first, since files[name] would quietly add an empty fixture for an
                // unknown name.
                ASSERT_TRUE(files.count(name) == 1) << "no fixture " << name;
                printed += verdict(name, naive_count(search, files[name]));
            }
        }
        EXPECT_EQ(printed, expected) << "tail: " << tail;
    }
}

}  // namespace
}  // namespace duoscan::testing
