// Wildcard patterns, and what a file argument finds in a real folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/files.h"
#include "dos/linux/wildcard.h"
#include "dos/windows_and_msdos_names.h"
#include "support.h"

namespace duoscan::dos {
namespace {

using namespace std::string_literals;

using duoscan::testing::TempDir;
using duoscan::testing::UnixSocket;

TEST(Wildcard, Patterns)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*", "anything", true},
        {"*", "", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "A.TXT", false},
        {"?.txt", "ab.txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"**x", "x", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"x\\y", "x\\y", true},
        {"[ab]", "a", false},
        {"report", "report", true},
        {"report", "reports", false},
        // A ? is one character of UTF-8, of two, three or four bytes, and
        // a star takes whole characters; where the bytes are no UTF-8, a ?
        // is one byte.
        {"caf?.txt", "caf\xc3\xa9.txt", true},
        {"caf??.txt", "caf\xc3\xa9.txt", false},
        {"caf?.txt", "caf\xe9.txt", true},
        {"?", "\xe2\x82\xac", true},
        {"?", "\xf0\x9f\x98\x80", true},
        {"??", "\xf0\x9f\x98\x80", false},
        {"*?", "\xc3\xa9", true},
        {"*??", "\xc3\xa9", false},
        {"*?x", "a\xc3\xa9x", true},
        {"?\xa9", "\xc3\xa9", false},  // a star or ? never ends inside a character
        {"*\xa9", "\xc3\xa9", false},
        {"?", "\xc3", true},  // a lead byte without its follower
        {"??", "\xc3(", true},
        {"??", "\xc0\xaf", true},            // an overlong /
        {"???", "\xed\xa0\x80", true},       // a surrogate
        {"????", "\xf4\x90\x80\x80", true},  // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
            << "'" << c.pattern << "' against '" << c.name << "'";
    }
}

// The length counts the slash itself, so the prefix and the rest join back to the argument:
// "docs/old/" is 9. Without a slash it is 0.
TEST(Wildcard, DirectoryPrefixEndsAtTheLastSlash)
{
    EXPECT_EQ(directory_prefix_length("letter.txt"), 0u);
    EXPECT_EQ(directory_prefix_length("docs/old/*.txt"), 9u);
    EXPECT_EQ(directory_prefix_length("/x"), 1u);
    EXPECT_EQ(directory_prefix_length("dir/"), 4u);
    EXPECT_EQ(directory_prefix_length("a\\b:c"), 0u);  // backslash and colon are name characters
}

// Windows and MS-DOS end the prefix at the last backslash, colon or slash.
TEST(Wildcard, DrivePrefixEndsAtABackslashAColonOrASlash)
{
    // Whichever separator comes last decides, whatever its kind: in "a\\b/c:d" the colon at index
    // 5 gives 6.
    const std::pair<const char*, std::size_t> cases[] = {
        {"letter.txt", 0}, {"z:e.txt", 2},  {"A:\\SUB\\*.TXT", 7},
        {"sub/x.txt", 4},  {"a\\b/c:d", 6}, {"C:", 2},
    };
    for (const auto& [argument, length] : cases) {
        EXPECT_EQ(drive_prefix_length(argument), length) << argument;
    }
}

// Every name one search finds, first to last.
std::vector<std::string> find_files(const std::string& argument)
{
    std::vector<std::string> names;
    FileSearch search;
    // The search object carries the state from find_first to each find_next, so both must be given
    // the same one. An empty result ends the loop, at once where nothing matches.
    for (std::optional<Listed> file = find_first(argument, search); file;
         file = find_next(search)) {
        names.push_back(file->name);
    }
    return names;
}

class FindFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"b.txt", "a.txt", ".hidden.txt", "B.TXT", "c.dat", "a b.txt"}) {
            dir.write(name, "x");
        }
        ASSERT_EQ(::mkdir((dir.path() + "/dir.txt").c_str(), 0700), 0);
        dir.write("dir.txt/inner.txt", "x");
        ASSERT_EQ(::symlink("a.txt", (dir.path() + "/link.txt").c_str()), 0);
        ASSERT_EQ(::symlink("dir.txt", (dir.path() + "/linkdir.txt").c_str()), 0);
        ASSERT_EQ(::symlink("missing", (dir.path() + "/dangling.txt").c_str()), 0);
        ASSERT_EQ(::mkfifo((dir.path() + "/fifo.txt").c_str(), 0600), 0);
        socket = std::make_unique<UnixSocket>(dir.path() + "/sock.txt");
        ASSERT_EQ(::symlink("sock.txt", (dir.path() + "/linksock.txt").c_str()), 0);
    }

    std::vector<std::string> find(const std::string& pattern)
    {
        return find_files(dir.path() + "/" + pattern);
    }

    TempDir dir;
    std::unique_ptr<UnixSocket> socket;  // which no pattern matches
};

TEST_F(FindFiles, WildcardsMatchFilesInByteOrder)
{
    using Names = std::vector<std::string>;
    // A space (0x20) sorts before a dot (0x2e), so "a b.txt" comes before "a.txt". The star leaves
    // out the name with a leading dot, and directories, links to them and dangling links are
    // dropped although their names match.
    EXPECT_EQ(find("*.txt"), (Names{"a b.txt", "a.txt", "b.txt", "fifo.txt", "link.txt"}));
    EXPECT_EQ(find("?.txt"), (Names{"a.txt", "b.txt"}));
    // Byte order puts capitals first: B is 0x42, a is 0x61.
    EXPECT_EQ(find("*"),
              (Names{"B.TXT", "a b.txt", "a.txt", "b.txt", "c.dat", "fifo.txt", "link.txt"}));
    EXPECT_EQ(find(".*"), (Names{".hidden.txt"}));  // never . or .., which are directories
    // Names come back without the folder part of the argument.
    EXPECT_EQ(find("dir.txt/*"), (Names{"inner.txt"}));
    EXPECT_EQ(find("*.none"), Names{});
    // A folder that does not exist gives an empty result, just as a pattern without a match does.
    EXPECT_EQ(find("nowhere/*.txt"), Names{});
}

TEST_F(FindFiles, PlainNamesAreLookedUpDirectly)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(find("a.txt"), (Names{"a.txt"}));
    EXPECT_EQ(find(".hidden.txt"), (Names{".hidden.txt"}));
    EXPECT_EQ(find("link.txt"), (Names{"link.txt"}));
    EXPECT_EQ(find("fifo.txt"), (Names{"fifo.txt"}));
    EXPECT_EQ(find("sock.txt"), (Names{"sock.txt"}));  // which its open then reports
    EXPECT_EQ(find("linksock.txt"), (Names{"linksock.txt"}));
    EXPECT_EQ(find("dir.txt"), Names{});
    EXPECT_EQ(find("linkdir.txt"), Names{});
    EXPECT_EQ(find("dangling.txt"), Names{});
    EXPECT_EQ(find("missing.txt"), Names{});
    EXPECT_EQ(find(""), Names{});  // the folder itself
    EXPECT_EQ(find_files(""), Names{});
}

// The listing tells the ordinary files, which the walk may read ahead
// without a look by name: a link to one is one, a FIFO never is.
TEST_F(FindFiles, ListingTellsOrdinaryFiles)
{
    // One wildcard and three plain names, so that the flag is checked on both ways of finding a
    // file.
    for (const std::string& pattern : {"*.txt"s, "fifo.txt"s, "link.txt"s, "a.txt"s}) {
        FileSearch search;
        std::vector<std::pair<std::string, bool>> seen;
        // The loop is written out because find_files keeps the names and drops the flag.
        for (std::optional<Listed> file = find_first(dir.path() + "/" + pattern, search); file;
             file = find_next(search)) {
            seen.emplace_back(file->name, file->ordinary);
        }
        for (const auto& [name, ordinary] : seen) {
            EXPECT_EQ(ordinary, name != "fifo.txt") << pattern << ": " << name;
        }
        // Without this a search that found nothing would pass, as the loop above would check
        // nothing.
        EXPECT_FALSE(seen.empty()) << pattern;
    }
}

// A name that is there is that file, also where it holds a wildcard (as a
// shell hands over the names it expanded, and downloads are named); only
// where no entry has the name is it a pattern.
TEST(FindNames, ExistingNameIsThatEntry)
{
    using Names = std::vector<std::string>;
    TempDir dir;
    for (const char* name : {"a?", "ab", "b*", "bcd", "c*x"}) {
        dir.write(name, "x");
    }
    ASSERT_EQ(::mkdir((dir.path() + "/c*").c_str(), 0700), 0);
    const std::string at = dir.path() + "/";
    EXPECT_EQ(find_files(at + "a?"), (Names{"a?"}));
    EXPECT_EQ(find_files(at + "b*"), (Names{"b*"}));
    EXPECT_EQ(find_files(at + "c*"), Names{});  // a directory, which is no file
    EXPECT_EQ(find_files(at + "?b"), (Names{"ab"}));
    EXPECT_EQ(find_files(at + "a*"), (Names{"a?", "ab"}));
    EXPECT_EQ(find_files(at + "*"), (Names{"a?", "ab", "b*", "bcd", "c*x"}));
}

// A folder that is a link leading nowhere, or round in a loop, is no
// folder: its pattern matches nothing, and the search did not fail.
TEST(FindNames, FolderThatLeadsNowhereHoldsNothing)
{
    TempDir dir;
    ASSERT_EQ(::symlink("loop", (dir.path() + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir.path() + "/dangling").c_str()), 0);
    for (const char* folder : {"/loop/*", "/dangling/*", "/missing/*"}) {
        FileSearch search;
        EXPECT_FALSE(find_first(dir.path() + folder, search)) << folder;
        EXPECT_EQ(search_end(search), SearchEnd::COMPLETE) << folder;
    }
}

}  // namespace
}  // namespace duoscan::dos
