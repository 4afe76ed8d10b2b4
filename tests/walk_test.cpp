// The walk over the file arguments, end to end, with the fault library: an
// argument whose folder cannot be listed at the first look but can at the
// second; and an input that is the run's own output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/messages.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;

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
