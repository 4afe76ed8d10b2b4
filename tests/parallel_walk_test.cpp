// The parallel walk (walk/parallel.cpp, ahead.cpp, queue.cpp): the
// program prints on many processors exactly what it prints on one,
// failures in the middle of many files included; FIFOs are opened only at
// their turn; threads start only where they pay; the main thread counts
// while a helper holds its turn; and every verdict is that of the input at
// its turn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

using namespace std::string_literals;

// The counting corpus in files, small and large (past the size from which
// a file is counted in parts), with strings that can overlap themselves
// and strings that cannot, in periodic and in random data: every verdict
// as counted here, on one processor and on many.
TEST(ParallelWalk, SameOutputOnOneProcessorAndOnMany)
{
    TempDir dir;
    Files files;
    int k = 0;
    for (const Seed& seed : seeds()) {
        files["seed" + std::to_string(k++)] = seed.data;
    }
    const std::size_t large = 9u << 20;
    std::string periodic;
    while (periodic.size() < large) {
        periodic += "abab abab\r\n";
    }
    files["large-periodic"] = periodic;
    files["large-a"] = std::string(large + 3, 'a');
    std::string text(large + 12345, '.');
    std::mt19937 random(3);
    for (std::size_t at = 0; at + 16 < text.size(); at += 1 + random() % 100000) {
        text.replace(at, 11, "Hello again");  // across every kind of boundary, sooner or later
    }
    for (std::size_t part = 2u << 20; part < text.size(); part += 2u << 20) {
        text.replace(part - 5, 11, "Hello again");  // across the parts' boundaries
    }
    text.replace((128u << 10) - 4, 11, "Hello again");  // across the first read's end
    files["large-text"] = text;
    write_files(dir, files);
    RunOptions here;
    here.directory = dir.path();
    for (const std::string& needle :
         {"ab"s, "abab"s, "aa"s, "a"s, "aaa"s, "ba b"s, "Hello again"s, "\r\n"s, "x"s}) {
        const Verdicts expected = verdicts_of(files, needle);
        RunResult r = same_on_one_and_many({needle, "*"}, here);
        EXPECT_TRUE(same_output(r.out, expected.out)) << needle;
        EXPECT_EQ(r.status, expected.status()) << needle;
    }
}

// A file that cannot be opened, one that fails to read, and one that has
// gone by its turn, in the middle of 5,000 files: the verdicts before it,
// its line, nothing after, as on one processor.
TEST(ParallelWalk, FailuresInTheMiddleOfManyFiles)
{
    TempDir dir;
    std::string verdicts;
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        dir.write(name, i % 2 == 0 ? "xx" : "x");
        if (i < 2500) {
            verdicts += name + (i % 2 == 0 ? ": ok, even number of search strings: 2 (1 pairs)\n"s
                                           : ": odd number of search strings: 1\n"s);
        }
    }
    RunOptions here;
    here.directory = dir.path();
    const std::string middle = dir.path() + "/f2500";
    {
        // A pattern skips a socket, so it is named between the patterns of
        // the files before and after it.
        std::remove(middle.c_str());
        UnixSocket socket(middle);
        RunResult r = same_on_one_and_many(
            {"x", "f0*", "f1*", "f20*", "f21*", "f22*", "f23*", "f24*", "f2500", "f25*"}, here);
        EXPECT_TRUE(same_output(r.out, verdicts + failure_line({Message::CANNOT_OPEN, "f2500"})));
        EXPECT_EQ(r.status, 2);
    }
    std::remove(middle.c_str());
    ASSERT_EQ(::symlink("/proc/self/mem", middle.c_str()), 0);
    RunResult r = same_on_one_and_many({"x", "f*"}, here);
    EXPECT_TRUE(same_output(r.out, verdicts + failure_line({Message::BAD_READ, "f2500"})));
    EXPECT_EQ(r.status, 2);
    std::remove(middle.c_str());

    // The first input is a FIFO, which holds the run at its turn while the
    // helpers read ahead as far as they may: the gate and 255 files, up to
    // f0254, whose close the fault library marks. Then a file far past that
    // vanishes. (Without the fault library the run still has to give the
    // same lines, but nothing shows how far the helpers had read.)
    dir.write("f2500", "xx");
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=f0254"});
    here.processors = MANY;
    const std::string read_ahead = marker_beside(dir.path() + "/f0254", "closed");
    here.while_running = [&](int) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        if (!here.environment.empty()) {
            EXPECT_TRUE(wait_for_path(read_ahead)) << "the helpers did not read ahead";
        }
        std::remove((dir.path() + "/f4000").c_str());
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    r = run({"x", "*"}, here);
    std::string expected = "a-gate: odd number of search strings: 1\n";
    for (int i = 0; i < 4000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        expected += verdict(name, i % 2 == 0 ? 2 : 1);
    }
    EXPECT_TRUE(same_output(r.out, expected + failure_line({Message::CANNOT_OPEN, "f4000"})));
    EXPECT_EQ(r.status, 2);
}

// A FIFO is opened only at its turn, never ahead: while the run waits at
// an earlier FIFO, no one has the later one open. The fault library lets
// one helper start, which takes the inputs strictly in order, and marks its
// close of the file behind the later FIFO: then it has passed the FIFO.
TEST(ParallelWalk, FifoIsNotOpenedBeforeItsTurn)
{
    TempDir dir;
    const std::string first = dir.path() + "/1-fifo";
    const std::string second = dir.path() + "/3-fifo";
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    dir.write("2-file", "xx");
    const std::string behind = dir.write("4-file", "xx");
    RunOptions here;
    here.directory = dir.path();
    here.environment = with_shim({"DUOSCAN_SHIM_THREADS=1", "DUOSCAN_SHIM_MARK_CLOSE=4-file"});
    if (here.environment.empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing shows when the helper "
                        "has passed the FIFO";
    }
    here.processors = MANY;
    here.while_running = [&](int) {
        const int writer = open_fifo_writer(first);
        ASSERT_GE(writer, 0) << "the program never opened the first FIFO";
        EXPECT_TRUE(wait_for_path(marker_beside(behind, "closed")))
            << "the helper did not read ahead";
        // Opening a FIFO to write without waiting fails while it has no reader.
        int early = ::open(second.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(early, -1) << "the second FIFO was opened ahead of its turn";
        if (early >= 0) {
            ::close(early);
        }
        EXPECT_EQ(::write(writer, "xx", 2), 2);
        ::close(writer);
        const int later = open_fifo_writer(second);  // at its turn
        ASSERT_GE(later, 0) << "the program never opened the second FIFO";
        EXPECT_EQ(::write(later, "x", 1), 1);
        ::close(later);
    };
    RunResult r = run({"x", "*"}, here);
    EXPECT_EQ(r.out, "1-fifo: ok, even number of search strings: 2 (1 pairs)\n"
                     "2-file: ok, even number of search strings: 2 (1 pairs)\n"
                     "3-fifo: odd number of search strings: 1\n"
                     "4-file: ok, even number of search strings: 2 (1 pairs)\n");
    EXPECT_EQ(r.status, 1);
}

// On two processors one helper reads ahead while the main thread prints
// and counts what the helper has not taken, and a large file is counted in
// parts on both: exactly what one processor prints, for a string that
// cannot overlap itself and for one that can.
TEST(ParallelWalk, TwoProcessorsPrintWhatOnePrints)
{
    ManyFiles files;
    for (const std::string& needle : {files.args[0], "--"s}) {
        const Verdicts expected = verdicts_of(files.files, needle);
        for (int processors : {1, 2}) {
            RunOptions options = files.here;
            options.processors = processors;
            RunResult r = run({needle, "*"}, options);
            EXPECT_TRUE(same_output(r.out, expected.out)) << needle << " on " << processors;
            EXPECT_EQ(r.status, expected.status()) << needle << " on " << processors;
        }
    }
}

// Threads only where they pay, with the output of one processor: none for
// one small file or a few (named, or matched by a pattern), one helper for
// a large file on two processors, helpers for many files, none under a CPU
// quota of one processor, and under one of one and a half, the helpers of
// two (one for the files, one for the large file's parts). The fault
// library shows the processors and the quota.
TEST(ParallelWalk, ThreadsOnlyWhereTheyPay)
{
    if (!shim_available()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing counts the threads";
    }
    FewManyLarge folder;
    const TempDir& dir = folder.dir;
    // Control group files as /proc and /sys show them, with a quota.
    auto quota_tree = [&](const std::string& name, const std::string& quota) {
        const std::string root = dir.path() + "/." + name;
        std::filesystem::create_directories(root + "/proc/self");
        std::filesystem::create_directories(root + "/sys/fs/cgroup/box");
        dir.write("." + name + "/proc/self/cgroup", "0::/box\n");
        dir.write("." + name + "/proc/self/mountinfo",
                  "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
        dir.write("." + name + "/sys/fs/cgroup/box/cpu.max", quota);
        return root;
    };
    const std::string one = quota_tree("one", "100000 100000\n");
    const std::string one_and_a_half = quota_tree("one-and-a-half", "150000 100000\n");
    struct Case {
        std::vector<std::string> args;
        int processors;
        std::string quota;  // the tree the program reads its quota from
        int fewest;         // threads started
        int most;
    };
    const Case cases[] = {
        {{"x", "few0"}, MANY, "", 0, 0},
        {{"x", "few0", "few1", "few2"}, MANY, "", 0, 0},
        {{"x", "few*"}, MANY, "", 0, 0},
        {{"x", "large"}, 2, "", 1, 1},
        {{"x", "many*"}, MANY, "", 1, MANY - 1},
        {{"x", "many*", "large"}, MANY, one, 0, 0},
        {{"x", "many*", "large"}, MANY, one_and_a_half, 2, 2},
    };
    for (const Case& c : cases) {
        RunOptions sequential;
        sequential.directory = dir.path();
        sequential.processors = 1;
        const RunResult expected = run(c.args, sequential);
        RunOptions options;
        options.directory = dir.path();
        options.processors = c.processors;
        const std::string log = dir.path() + "/.threads";
        std::filesystem::remove(log);
        std::vector<std::string> settings = {"DUOSCAN_SHIM_THREAD_LOG=" + log};
        if (!c.quota.empty()) {
            settings.push_back("DUOSCAN_SHIM_CGROUP_ROOT=" + c.quota);
        }
        options.environment = with_shim(settings);
        const RunResult r = run(c.args, options);
        const std::string what = c.args[1] + " on " + std::to_string(c.processors) +
                                 (c.quota.empty() ? "" : " under the quota of " + c.quota);
        EXPECT_TRUE(same_output(r.out, expected.out)) << what;
        EXPECT_EQ(r.status, expected.status) << what;
        EXPECT_GE(threads_started(log), c.fewest) << what;
        EXPECT_LE(threads_started(log), c.most) << what;
    }
}

// While a helper is inside the read of the input at its turn, the main
// thread counts the inputs after it that no helper has taken. The one
// helper there is reads ahead while the main thread waits at a FIFO, and
// is held in the read of the first file behind it; the main thread, past
// the FIFO, then reads every other file while that read is still held.
TEST(ParallelWalk, MainThreadCountsWhileAHelperHoldsItsTurn)
{
    TempDir dir;
    const std::string gate = dir.path() + "/0-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string slow = dir.write("f100", "xx");
    std::string expected = "0-gate: odd number of search strings: 1\n";
    for (int i = 100; i < 200; ++i) {
        std::string name = "f";  // (+= for g++ 12, as elsewhere)
        name += std::to_string(i);
        dir.write(name, "xx");
        expected += name + ": ok, even number of search strings: 2 (1 pairs)\n";
    }
    RunOptions here;
    here.directory = dir.path();
    here.processors = MANY;
    const std::string helpers_go = dir.path() + "/.helpers-go";
    here.environment = with_shim({"DUOSCAN_SHIM_THREADS=1", "DUOSCAN_SHIM_SLOW_READ=f100",
                                  "DUOSCAN_SHIM_MARK_CLOSE=f199", starts_wait_for(helpers_go)});
    if (here.environment.empty()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    here.while_running = [&](int) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        TempDir::touch(helpers_go);
        EXPECT_TRUE(wait_for_path(marker_beside(slow, "reading")))
            << "the helper did not read ahead";
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
        EXPECT_TRUE(wait_for_path(marker_beside(dir.path() + "/f199", "closed")))
            << "the main thread waited for the held read";
        TempDir::touch(marker_beside(slow, "released"));
    };
    RunResult r = run({"x", "*"}, here);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
}

// While the run waits at a FIFO, files that were read ahead change, and
// later arguments come to match other files: every verdict is that of the
// input at its turn, as on one processor. On many processors the fault
// library marks the helpers' closes of the files that change, and the
// changes wait for them; on one, nothing is read ahead. The helper that
// counted f110 is held inside its close until just before the gate opens,
// as a helper that waits for the processor under a CPU quota: its result,
// though handed over at the turn, is older than the change.
TEST(ParallelWalk, AnswersAsOfTheTurn)
{
    const std::vector<std::string> changed = {"f110", "f120", "f130", "f140"};
    std::string marked;
    for (const std::string& name : changed) {
        marked += (marked.empty() ? "" : ",") + name;
    }
    for (bool b1_goes : {true, false}) {
        std::vector<RunResult> results;
        for (int processors : {1, MANY}) {
            TempDir dir;
            const std::string d = dir.path();
            ASSERT_EQ(::mkdir((d + "/d1").c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((d + "/c").c_str(), 0700), 0);
            for (int i = 0; i < 300; ++i) {
                dir.write("d1/f" + std::to_string(100 + i), "xx");
            }
            dir.write("b1", "xx");
            const std::string gate = d + "/a-gate";
            ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
            RunOptions here;
            here.directory = d;
            here.processors = processors;
            const std::string helpers_go = d + "/.helpers-go";
            if (processors != 1) {
                here.environment =
                    with_shim({"DUOSCAN_SHIM_MARK_CLOSE=" + marked, "DUOSCAN_SHIM_HOLD_CLOSE=f110",
                               starts_wait_for(helpers_go)});
            }
            here.while_running = [&](int) {
                const int writer = open_fifo_writer(gate);
                ASSERT_GE(writer, 0) << "the program never opened the FIFO";
                TempDir::touch(helpers_go);
                for (const std::string& name : changed) {
                    if (!here.environment.empty()) {
                        EXPECT_TRUE(wait_for_path(marker_beside(d + "/d1/" + name, "closed")))
                            << name << " was not read ahead";
                    }
                }
                EXPECT_EQ(::truncate((d + "/d1/f110").c_str(), 1), 0);
                dir.write("d1/f120", "xxx");
                dir.write("d1/new", "x");
                ::rename((d + "/d1/new").c_str(), (d + "/d1/f130").c_str());
                std::remove((d + "/d1/f140").c_str());
                dir.write("c/late", "x");
                if (b1_goes) {
                    std::remove((d + "/b1").c_str());
                } else {
                    dir.write("b1", "xxx");
                }
                // Ten times the time within which a result stands unchecked
                // (a bound of the program's, not a guess at another's speed).
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                TempDir::touch(d + "/d1/.f110.released");
                EXPECT_EQ(::write(writer, "x", 1), 1);
                ::close(writer);
            };
            RunResult r = run({"x", "a-gate", "d1/*", "b1", "c/*"}, here);
            std::string expected = "a-gate: odd number of search strings: 1\n";
            for (int i = 100; i < 400; ++i) {
                const std::string name = "d1/f" + std::to_string(i);
                if (i != 140) {
                    expected += verdict(name, i == 110 || i == 130 ? 1 : i == 120 ? 3 : 2);
                }
            }
            expected += b1_goes ? failure_line({Message::NO_FILE_MATCHING, "b1"})
                                : "b1: odd number of search strings: 3\n"
                                  "c/late: odd number of search strings: 1\n";
            const std::string context = "processors " + std::to_string(processors);
            EXPECT_TRUE(same_output(r.out, expected)) << context;
            EXPECT_EQ(r.status, b1_goes ? 2 : 1) << context;
            results.push_back(r);
        }
        EXPECT_TRUE(same_output(results[1].out, results[0].out));
        EXPECT_EQ(results[1].status, results[0].status);
    }
}

}  // namespace
}  // namespace duoscan::testing
