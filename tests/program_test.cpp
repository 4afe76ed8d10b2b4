// The real executable on small fixtures: every line it prints and every
// exit status, compared exactly. Nothing may ever reach standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;
using Args = std::vector<std::string>;

TEST(Program, UsageScreenWithoutArguments)
{
    RunResult r = run({});
    EXPECT_EQ(r.out, usage_screen("DUOSCAN"));
    EXPECT_EQ(r.status, 2);
}

// The name comes from the path the program was started under. (Not run under
// a wrapper such as valgrind, which starts the program under its own path.)
TEST(Program, NameFromTheStartPath)
{
    const std::pair<std::string, std::string> names[] = {
        {"/usr/local/bin/duoscan", "DUOSCAN"},
        {"./tools/Duo.Scan.exe", "DUO"},
        {"C:\\UTIL\\duoscan.exe", "DUOSCAN"},
        {"A:check", "CHECK"},
        {"odd\\mix/name-2", "NAME-2"},
        // As a file name is printed: no byte that drives the terminal.
        {"DU\x1b[31mO", "DU\\x1b[31MO"},
        {"bell\a", "BELL\\x07"},
        // Nothing left of the path: the built-in name.
        {"/usr/bin/", "DUOSCAN"},
        {"./.hidden", "DUOSCAN"},
    };
    for (const auto& [argv0, name] : names) {
        RunOptions options;
        options.argv0 = argv0;
        EXPECT_EQ(run({}, options).out, usage_screen(name)) << argv0;
    }
}

TEST(Program, VerdictsAndSummaryStatus)
{
    TempDir dir;
    dir.write("even", "aaaa");
    dir.write("odd", "aaa");
    dir.write("none", "bbb");
    dir.write("pairs", "aa aa aa aa");
    const std::string even = "even: ok, even number of search strings: 2 (1 pairs)\n";
    const std::string odd = "odd: odd number of search strings: 1\n";
    const std::string none = "none: search string not found\n";
    struct Case {
        Args args;
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {{"aa", "even"}, even, 0},
        {{"aa", "odd"}, odd, 1},
        {{"aa", "none"}, none, 3},
        {{"aa", "even", "even"}, even + even, 0},
        {{"aa", "even", "odd"}, even + odd, 1},
        {{"aa", "none", "odd"}, none + odd, 3},
        {{"aa", "odd", "none", "even"}, odd + none + even, 3},
        {{"aa", "pairs"}, "pairs: ok, even number of search strings: 4 (2 pairs)\n", 0},
        {{"aa aa", "pairs"}, "pairs: ok, even number of search strings: 2 (1 pairs)\n", 0},
        {{"\"aa aa\"", "pairs"}, "pairs: ok, even number of search strings: 2 (1 pairs)\n", 0},
        {{"aaaaa", "even"}, "even: search string not found\n", 3},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.directory = dir.path();
        RunResult r = run(c.args, options);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    }
}

TEST(Program, CountsBeyondSixteenBitsInFull)
{
    TempDir dir;
    std::string path = dir.write("zeros", std::string(70000, '\0'));
    EXPECT_EQ(run({"[0]", path}).out,
              path + ": ok, even number of search strings: 70000 (35000 pairs)\n");
    path = dir.write("many", std::string(65537, 'a'));
    RunResult r = run({"a", path});
    EXPECT_EQ(r.out, path + ": odd number of search strings: 65537\n");
    EXPECT_EQ(r.status, 1);
}

// The README's sample, and what the letter says of phrases over two lines:
// its lines end in a line feed, [10], not in CR LF, \n.
TEST(Program, SampleLetter)
{
    const std::string letter = DUOSCAN_SOURCE_DIR "/examples/letter.txt";
    RunResult r = run({"Hello again", letter});
    EXPECT_EQ(r.out, letter + ": ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run({"for[10]the", letter}).out,
              letter + ": ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(run({"for\\nthe", letter}).out, letter + ": search string not found\n");
}

TEST(Program, StandardInput)
{
    TempDir dir;
    std::string data = "ab\r\nab\x1a\nab\0ab"s;
    RunOptions from_file;
    from_file.in.kind = Stdin::Kind::FILE;
    from_file.in.file = dir.write("in", data);
    EXPECT_EQ(run({"ab"}, from_file).out,
              "stdin: ok, even number of search strings: 4 (2 pairs)\n");
    EXPECT_EQ(run({"b\\n"}, from_file).out, "stdin: odd number of search strings: 1\n");

    // A pipe that brings the data slowly, a few bytes at a time, with an
    // occurrence cut across pieces: short reads are not the end.
    RunOptions slow;
    slow.in.kind = Stdin::Kind::PIPE;
    slow.in.data = std::string(100, '.') + "needle" + std::string(50, '.') + "needle..";
    slow.in.piece = 7;
    slow.in.pause_ms = 5;
    RunResult r = run({"needle"}, slow);
    EXPECT_EQ(r.out, "stdin: ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 0);

    RunOptions big;  // more than one read's worth through a pipe
    big.in.kind = Stdin::Kind::PIPE;
    big.in.data = std::string(100000, 'x') + "!";
    big.in.piece = 4093;
    EXPECT_EQ(run({"xx"}, big).out,
              "stdin: ok, even number of search strings: 50000 (25000 pairs)\n");

    r = run({"abc"});  // empty standard input
    EXPECT_EQ(r.out, "stdin: search string not found\n");
    EXPECT_EQ(r.status, 3);

    // A pipe that its writer made non-blocking: the program waits for the
    // data instead of failing when a read would block.
    RunOptions nonblocking = slow;
    nonblocking.in.nonblocking = true;
    r = run({"needle"}, nonblocking);
    EXPECT_EQ(r.out, "stdin: ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 0);
}

// A terminal delivers a line per read and ends its input with the
// end-of-file key; after that the program must not wait for more.
TEST(Program, TerminalEndsAtItsEndOfFileKey)
{
    if (!process_details_visible()) {
        GTEST_SKIP() << "this system hides a child's system calls or reads "
                        "(/proc/PID/task/TID/syscall, /proc/PID/io): nothing shows a read too many";
    }
    RunOptions typed;
    typed.in.kind = Stdin::Kind::TERMINAL;
    typed.in.data = "ab ab\nab\n";
    RunResult r = run({"ab"}, typed);
    EXPECT_FALSE(r.asked_again) << "the program read the terminal again after its end";
    EXPECT_EQ(r.out, "stdin: odd number of search strings: 3\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Program, Wildcards)
{
    TempDir dir;
    dir.write("b.txt", "xx");
    dir.write("a.txt", "x");
    dir.write(".hidden.txt", "x");
    dir.write("c.dat", "");
    ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/sub/d.txt").c_str(), 0700), 0);
    dir.write("sub/Case.TXT", "xx");
    RunOptions here;
    here.directory = dir.path();

    RunResult r = run({"x", "*.txt"}, here);
    EXPECT_EQ(r.out, "a.txt: odd number of search strings: 1\n"
                     "b.txt: ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 1);

    r = run({"x", "sub/*", "?.dat", ".*"}, here);  // prefixes kept, names keep their case
    EXPECT_EQ(r.out, "sub/Case.TXT: ok, even number of search strings: 2 (1 pairs)\n"
                     "c.dat: search string not found\n"
                     ".hidden.txt: odd number of search strings: 1\n");
    EXPECT_EQ(r.status, 3);

    r = run({"x", dir.path() + "/*.t?t"});
    EXPECT_EQ(r.out, dir.path() + "/a.txt: odd number of search strings: 1\n" + dir.path() +
                         "/b.txt: ok, even number of search strings: 2 (1 pairs)\n");

    r = run({"x", "a.txt", "*.doc", "b.txt"}, here);
    EXPECT_EQ(r.out, "a.txt: odd number of search strings: 1\n" +
                         failure_line({Message::NO_FILES_MATCHING_WILDCARD, "*.doc"}));
    EXPECT_EQ(r.status, 2);

    r = run({"x", "sub/d.txt"}, here);  // a directory is no input
    EXPECT_EQ(r.out, failure_line({Message::NO_FILE_MATCHING, "sub/d.txt"}));
    EXPECT_EQ(r.status, 2);
}

// In byte order: a name before the longer ones it begins, names alike in
// their first eight bytes by the rest, bytes from 128 on after the others.
TEST(Program, WildcardMatchesComeInByteOrder)
{
    std::vector<std::string> in_order = {"Z", "a", "a\xc3\xa9", "b", "longnam", "longname"};
    for (int k = 0; k < 20; ++k) {
        std::string name = "longname_";  // (+= as in EveryMatchIsScanned, for g++ 12)
        name += std::to_string(10 + k);
        in_order.push_back(name);
    }
    in_order.insert(in_order.end(), {"z", "\xc3\xa9t\xc3\xa9"});
    TempDir dir;
    std::string expected;
    for (std::size_t k = 0; k < in_order.size(); ++k) {
        expected += in_order[k] + ": odd number of search strings: 1\n";
        dir.write(in_order[(k * 5) % in_order.size()], "x");  // 5 is prime to their 28
    }
    RunOptions here;
    here.directory = dir.path();
    EXPECT_EQ(run({"x", "*"}, here).out, expected);
}

TEST(Program, EveryMatchIsScanned)
{
    TempDir dir;
    std::string expected;
    for (int i = 100; i < 170; ++i) {
        std::string name = "f";  // (a += here: g++ 12 misreads "f" + string as overlapping)
        name += std::to_string(i);
        dir.write(name, "yy");
        expected += name + ": ok, even number of search strings: 2 (1 pairs)\n";
    }
    RunOptions here;
    here.directory = dir.path();
    RunResult r = run({"y", "f*"}, here);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);

    // Whoever reads the output may go away; the run still ends with its summary.
    here.out = RunOptions::Out::READER_GONE;
    EXPECT_EQ(run({"y", "f*"}, here).status, 0);
    dir.write("f999", "y");
    EXPECT_EQ(run({"y", "f*"}, here).status, 1);
}

TEST(Program, ErrorsKeepEarlierVerdicts)
{
    TempDir dir;
    dir.write("one", "zz");
    dir.write("two", "z");
    RunOptions here;
    here.directory = dir.path();
    const std::string first_two = "one: ok, even number of search strings: 2 (1 pairs)\n"
                                  "two: odd number of search strings: 1\n";

    RunResult r = run({"z", "one", "two", "three", "one"}, here);
    EXPECT_EQ(r.out, first_two + failure_line({Message::NO_FILE_MATCHING, "three"}));
    EXPECT_EQ(r.status, 2);

    // A socket is found but cannot be opened.
    UnixSocket socket(dir.path() + "/sock");
    r = run({"z", "one", "two", "sock", "one"}, here);
    EXPECT_EQ(r.out, first_two + failure_line({Message::CANNOT_OPEN, "sock"}));
    EXPECT_EQ(r.status, 2);

    r = run({"z", "one", "two", "/proc/self/mem", "one"}, here);
    EXPECT_EQ(r.out, first_two + failure_line({Message::BAD_READ, "/proc/self/mem"}));
    EXPECT_EQ(r.status, 2);

    // Standard input that cannot be read is named stdin.
    RunOptions unreadable;
    unreadable.in.kind = Stdin::Kind::FILE;
    unreadable.in.file = dir.path();  // a directory opens, but does not read
    r = run({"z"}, unreadable);
    EXPECT_EQ(r.out, failure_line({Message::BAD_READ, "stdin"}));
    EXPECT_EQ(r.status, 2);
}

TEST(Program, CommandLineErrors)
{
    struct Case {
        Args args;
        std::string out;
    };
    Args too_many = {"x"};
    for (int i = 0; i < 64; ++i) {
        too_many.push_back("missing" + std::to_string(i));
    }
    const std::vector<Case> cases = {
        {{""}, "Error: Missing search string\n"},
        {{"\"\"", "f"}, "Error: Missing search string\n"},
        {{"\""}, "Error: Missing end quote in search string\n"},
        {{"\"ab", "f"}, "Error: Missing end quote in search string\n"},
        {{"ab\\"}, "Error: Command line ends after \\ in search string\n"},
        {{"@"}, "Error: Command line ends after @ in search string\n"},
        {{"@1"}, "Error: Character after @ isn't alphabetic in search string\n"},
        {{"["}, "Error: Missing digit after [ in search string\n"},
        {{"[]"}, "Error: Character after [ isn't a digit in search string\n"},
        {{"[12x]"}, "Error: Missing ] in search string\n"},
        {{std::string(1025, 'a')},
         "Error: The search string is too long, more than 1024 characters\n"},
        {too_many, "Error: Too many input files specified on the command line\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0].substr(0, 20);
        EXPECT_EQ(r.status, 2) << c.args[0].substr(0, 20);
    }
}

}  // namespace
}  // namespace duoscan::testing
