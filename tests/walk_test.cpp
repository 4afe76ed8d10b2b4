// The walk over the file arguments, end to end, with the fault library: a
// read that fails inside a large file counted in parts, wherever in the
// parts' count and their join it strikes, and an argument whose folder
// cannot be listed at the first look but can at the second; and an input
// that is the run's own output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/messages.h"
#include "scan/parts.h"
#include "scan/read_loop.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;

constexpr std::uint64_t R = scan::READ_SIZE;
constexpr std::uint64_t P = scan::PART_SIZE;
// The first read, four whole parts and most of a fifth.
constexpr std::size_t LARGE = (9u << 20) + 4096;
static_assert(LARGE >= scan::PARTS_FROM_SIZE);

// Where part k of the large file begins for the string: the parts begin at
// the first start that the file's first read (R bytes) left undecided,
// which, where that read ends in dots, is the first of the last length - 1
// starts, those without room for the string (kernel/kernel.h).
std::uint64_t part_start(const std::string& needle, std::uint64_t k)
{
    return R - (needle.size() - 1) + k * P;
}

// Dots, with the string in the middle of every whole part, and, for a string
// that can overlap itself, across the start of every part but the first:
// an occurrence that the part before counts and that ends inside the part,
// overlapped by one at the part's first byte ("aaa" for "aa" from one byte
// before the start, "ababab" for "abab" from two). The part's own count
// finds the second; the join enters the part behind its first byte and
// counts it again from there, to the end of its first read.
std::string large_data(const std::string& needle)
{
    std::string data(LARGE, '.');
    for (std::uint64_t k = 0; k < 4; ++k) {
        data.replace(part_start(needle, k) + P / 2, needle.size(), needle);
    }
    const std::string piece = needle == "aa" ? "aaa" : needle == "abab" ? "ababab" : needle;
    const std::size_t before = needle == "aa" ? 1 : needle == "abab" ? 2 : 5;
    for (std::uint64_t k = 1; k < 5; ++k) {
        data.replace(part_start(needle, k) - before, piece.size(), piece);
    }
    return data;
}

// A read of the large file, counted in parts, fails: the verdicts before it
// and its line, on one processor and on many. The fault library fails the
// reads of one byte of it but for the first SKIP of them, and fails every
// map, so that the file is read, never counted in place.
//
// One processor reads every byte once, from start to end: it fails where
// SKIP is 0, and where SKIP is 1 it gives the verdicts. Many processors
// read some bytes twice (the join's counts again), and fail there too where
// SKIP is 1, with the line one processor prints where SKIP is 0. Each case
// names the read it aims at; a look inside the parts' count and join
// confirmed once that it is the one that fails.
TEST(Walk, ReadThatFailsInsideAFileCountedInParts)
{
    if (with_shim({}).empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    struct Case {
        std::string needle;
        std::string data;
        std::uint64_t offset;
        int skip;
        const char* reaches;
    };
    const std::vector<Case> cases = {
        {"Hello again", large_data("Hello again"), part_start("Hello again", 2) + P / 4, 0,
         "the third part's own read; no join, the string cannot overlap itself"},
        {"aa", large_data("aa"), part_start("aa", 2) + R / 2, 0,
         "the third part's own read, and the join stops there"},
        {"abab", large_data("abab"), part_start("abab", 2) + R / 2, 0,
         "the third part's own read, and the join stops there"},
        {"aa", large_data("aa"), part_start("aa", 2) + R / 2, 1,
         "the join's count again of the third part, entered behind its first byte"},
        {"abab", large_data("abab"), part_start("abab", 2) + R / 2, 1,
         "the join's count again of the third part, entered behind its first byte"},
        // In a run of a's the count from the start enters the second part
        // out of step with the part's own count, so the two never meet: the
        // join counts the rest of the file itself, from the end of the
        // part's fourth read, through bytes that only the part read before.
        {"aaa", std::string(LARGE, 'a'), part_start("aaa", 1) + 8 * R, 1,
         "the join's count of the rest of the file, where the counts never meet"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Files files = {
            {"a-small", c.needle + "." + c.needle}, {"m-large", c.data}, {"z-after", c.needle}};
        write_files(dir, files);
        const Verdicts all = verdicts_of(files, c.needle);
        const std::string failed =
            verdict("a-small", 2) + failure_line({Message::BAD_READ, "m-large"});
        const std::string setting = "DUOSCAN_SHIM_READ_FAILS=m-large:" + std::to_string(c.offset) +
                                    ":" + std::to_string(c.skip);
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.environment = with_shim({"DUOSCAN_SHIM_MAP_FAILS=1", setting});
            RunResult r = run({c.needle, "*"}, options);
            const bool failing = processors != 1 || c.skip == 0;
            EXPECT_EQ(r.out, failing ? failed : all.out)
                << "'" << c.needle << "', " << c.reaches << ", on " << processors;
            EXPECT_EQ(r.status, failing ? 2 : all.status())
                << "'" << c.needle << "', " << c.reaches << ", on " << processors;
        }
    }
}

// An argument whose folder cannot be listed at the first look (the fault
// library fails its first listing, as for want of a descriptor that the
// helpers held) is looked at once more before the run ends on it: the
// parallel walk at its turn, once the helpers have stopped, also where it
// started none, and the walk in turn at once. So what it matches then is
// scanned, and the arguments after it, on one processor as on many. A
// listing that fails at the second look too ends the run, alike on both.
TEST(Walk, ArgumentLookedAtOnceMoreBeforeTheRunEndsOnIt)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/d").c_str(), 0700), 0);
    // Enough inputs before the folder for the walk to start helpers.
    const Files files = {{"a1", "xx"},  {"a2", "xx"},   {"a3", "xx"}, {"a4", "xx"},
                         {"d/f1", "x"}, {"d/f2", "xx"}, {"z", "xx"}};
    write_files(dir, files);
    const Verdicts all = verdicts_of(files, "x");
    const Verdicts folder = verdicts_of({{"d/f1", "x"}, {"d/f2", "xx"}, {"z", "xx"}}, "x");
    const std::string unlisted = failure_line({Message::CANNOT_LIST, "d/*"});
    struct Case {
        std::vector<std::string> args;
        int failing_listings;
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {{"x", "a*", "d/*", "z"}, 1, all.out, all.status()},
        {{"x", "a*", "d/*", "z"},
         2,
         verdicts_of({{"a1", "xx"}, {"a2", "xx"}, {"a3", "xx"}, {"a4", "xx"}}, "x").out + unlisted,
         2},
        {{"x", "d/*", "z"}, 1, folder.out, folder.status()},  // too few inputs for helpers
        {{"x", "d/*", "z"}, 2, unlisted, 2},
    };
    for (const Case& c : cases) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.environment =
                with_shim({"DUOSCAN_SHIM_OPENDIR_FAILS=d:" + std::to_string(c.failing_listings)});
            if (options.environment.empty()) {
                GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
            }
            RunResult r = run(c.args, options);
            const std::string what = c.args[1] + ", " + std::to_string(c.failing_listings) +
                                     " failing, on " + std::to_string(processors);
            EXPECT_EQ(r.out, c.out) << what;
            EXPECT_EQ(r.status, c.status) << what;
        }
    }
}

// An input that is the file standard output writes to (`duoscan x * > out`,
// where the shell made `out` first, or `>>` a log among the inputs) is left
// out with one line on standard error: its verdict would count the run's
// own lines, and "not found" would decide the status. By the file, not by
// its name: another link to it, hard or symbolic, is left out too, also
// where the output's own folder is another. The same on one processor and
// on many.
TEST(Walk, InputThatIsTheOutputIsLeftOut)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/in").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/out").c_str(), 0700), 0);
    dir.write("in/a.txt", "xx");
    dir.write("in/b.txt", "x");
    dir.write("in/c.txt", "xx");
    dir.write("in/d.txt", "xx");
    const auto skipped = [](const std::string& label) {
        std::string line{input_is_output_text()};
        line.replace(line.find("%s"), 2, "DUOSCAN");
        line.replace(line.find("%s"), 2, label);
        return line + "\n";
    };
    const std::string verdicts = verdict("in/a.txt", 2) + verdict("in/b.txt", 1) +
                                 verdict("in/c.txt", 2) + verdict("in/d.txt", 2);
    const std::string hard = dir.path() + "/in/same\x1b[31m.txt";  // named as on standard output
    const std::string soft = dir.path() + "/in/soft.txt";
    const struct {
        std::string log;                   // the output, which the shell made empty
        std::string hard_link, soft_link;  // in/, to the log; none where empty
        std::string err;
    } cases[] = {
        {"in/log.txt", "", "", skipped("in/log.txt")},
        {"in/log.txt", hard, "", skipped("in/log.txt") + skipped("in/same\\x1b[31m.txt")},
        {"out/log.txt", hard, "", skipped("in/same\\x1b[31m.txt")},
        {"out/log.txt", "", soft, skipped("in/soft.txt")},
    };
    for (const auto& c : cases) {
        for (int processors : {1, MANY}) {
            const std::string log = dir.path() + "/" + c.log;
            for (const std::string& path :
                 {dir.path() + "/in/log.txt", dir.path() + "/out/log.txt", hard, soft}) {
                std::remove(path.c_str());
            }
            dir.write(c.log, "");
            if (!c.hard_link.empty()) {
                ASSERT_EQ(::link(log.c_str(), c.hard_link.c_str()), 0);
            }
            if (!c.soft_link.empty()) {
                ASSERT_EQ(::symlink(log.c_str(), c.soft_link.c_str()), 0);
            }
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.out_file = log;
            RunResult r = run_duoscan({"x", "in/*.txt"}, options);
            const std::string what =
                c.log + " " + c.hard_link + c.soft_link + " on " + std::to_string(processors);
            EXPECT_EQ(r.out, verdicts) << what;
            EXPECT_EQ(r.err, c.err) << what;
            EXPECT_EQ(r.status, 1) << what;
        }
    }
    // Appended to, named outright between other inputs.
    RunOptions options;
    options.directory = dir.path();
    options.out_file = dir.path() + "/in/log.txt";
    std::remove(options.out_file.c_str());
    dir.write("in/log.txt", "xx");
    const RunResult r = run_duoscan({"x", "in/a.txt", "in/log.txt", "in/c.txt"}, options);
    EXPECT_EQ(r.out, "xx" + verdict("in/a.txt", 2) + verdict("in/c.txt", 2));
    EXPECT_EQ(r.err, skipped("in/log.txt"));
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace duoscan::testing
