// Resources that fail while the program runs threads: threads that do not
// start, memory that runs out, few descriptors or one a thread holds; the
// run comes out smaller, never different. A run that waits uses no
// processor, and a failure at an input's turn does not wait for a helper's
// read of a later one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Threads that cannot be created, for the first helper, for later ones and
// for the parts of the large file, or for lack of address space: fewer
// threads, the same output.
TEST(Resources, ThreadsThatDoNotStart)
{
    ManyFiles files;
    for (int allowed : {0, 1, 2, 6}) {
        RunOptions options = files.here;
        options.environment = with_shim({"DUOSCAN_SHIM_THREADS=" + std::to_string(allowed)});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = same_on_one_and_many(files.args, options);
        EXPECT_TRUE(same_output(r.out, files.expected)) << allowed;
        EXPECT_EQ(r.status, 1) << allowed;
    }
    RunOptions small = files.here;
    small.limits = {{RLIMIT_AS, 32ul << 20}};
    const std::string letter = DUOSCAN_SOURCE_DIR "/examples/letter.txt";
    RunResult r = same_on_one_and_many({"Hello again", letter}, small);
    EXPECT_TRUE(same_output(r.out, verdict(letter, naive_count("Hello again", read_file(letter)))));
    EXPECT_EQ(r.status, 0);
    r = same_on_one_and_many(files.args, small);
    EXPECT_TRUE(same_output(r.out, files.expected));
    EXPECT_EQ(r.status, 1);
}

// Allocations that fail from some point on, in any thread: the verdicts
// before, as on one processor, then at most one "Error: Out of memory", and
// only as the last line. Allocations that fail only in the helpers and the
// helpers of the parts leave the run exactly as on one processor.
TEST(Resources, MemoryThatRunsOut)
{
    ManyFiles files;
    RunOptions one = files.here;
    one.processors = 1;
    ASSERT_EQ(run(files.args, one).out, files.expected);
    const std::vector<std::string> expected = lines_of(files.expected);
    ASSERT_EQ(expected.size(), 301u);
    bool ran_out = false;
    for (int after = 0; after < 2400; after += 97) {
        RunOptions options = files.here;
        options.processors = MANY;
        options.environment = with_shim({"DUOSCAN_SHIM_MEMORY_AFTER=" + std::to_string(after)});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        RunResult r = run(files.args, options);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << after;
        const bool failed = lines.back() == failure_line({Message::OUT_OF_MEMORY});
        ran_out = ran_out || failed;
        EXPECT_EQ(r.status, failed ? 2 : 1) << after;
        if (failed) {
            lines.pop_back();
        }
        ASSERT_LE(lines.size(), expected.size()) << after;
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), expected.begin())) << after << "\n"
                                                                              << r.out;
        EXPECT_TRUE(failed || lines.size() == expected.size()) << after;
    }
    EXPECT_TRUE(ran_out);

    RunOptions options = files.here;
    options.environment = with_shim({"DUOSCAN_SHIM_THREAD_MEMORY=1"});
    RunResult r = same_on_one_and_many(files.args, options);
    EXPECT_TRUE(same_output(r.out, files.expected));
    EXPECT_EQ(r.status, 1);
    options.environment.clear();
    options.limits = {{RLIMIT_AS, 8ul << 20}, {RLIMIT_STACK, 256ul << 10}};
    r = same_on_one_and_many(files.args, options);
    EXPECT_TRUE(same_output(r.out, files.expected));
    EXPECT_EQ(r.status, 1);
}

// With hardly a descriptor to spare, the helpers' opens must not take the
// one the main thread needs at a file's turn.
TEST(Resources, FewDescriptors)
{
    ManyFiles files;
    for (unsigned long limit : {4ul, 5ul, 8ul}) {
        RunOptions options = files.here;
        options.limits = {{RLIMIT_NOFILE, limit}};
        RunResult r = same_on_one_and_many(files.args, options);
        EXPECT_EQ(r.status, 1) << limit;
        EXPECT_TRUE(same_output(r.out, files.expected)) << limit;
    }
}

// A thread may hold a descriptor for a moment where the program does not
// see it: a new one before it has its buffer (glibc's first free in a
// thread reads the processor count), one that ends after it has closed its
// files (glibc reads /proc/sys/vm/overcommit_memory as it gives the
// thread's memory back). With one descriptor to spare, the fault library
// has the first thread that starts, or that ends, hold it until the main
// thread's open has failed for want of it; the main thread must then wait
// for the helpers (until they have ended, for the second), not fail the
// input.
TEST(Resources, DescriptorHeldByAStartingOrEndingThread)
{
    ManyFiles files;
    for (const char* holds : {"DUOSCAN_SHIM_START_HOLDS=1", "DUOSCAN_SHIM_END_HOLDS=1"}) {
        RunOptions options = files.here;
        options.processors = MANY;
        options.limits = {{RLIMIT_NOFILE, 4}};
        options.environment = with_shim({holds});
        if (options.environment.empty()) {
            GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
        }
        for (int round = 0; round < 3; ++round) {
            RunResult r = run(files.args, options);
            EXPECT_TRUE(same_output(r.out, files.expected)) << holds << " " << round;
            EXPECT_EQ(r.status, 1) << holds << " " << round;
        }
    }
}

// A run held at a FIFO, with the inputs behind it that the helpers may read
// ahead (255 of 1,000) read, waits without using the processor: once the
// fault library has marked the close of the last of them, every thread
// comes to block in a system call that waits for an event (none runs, none
// sleeps or waits with a timeout to look again), and the run has used far
// less than a second of processor time by then, so that no wait spun long
// before it blocked.
TEST(Resources, WaitingUsesNoProcessor)
{
    if (!process_details_visible()) {
        GTEST_SKIP() << "this system hides a child's system calls (/proc/PID/task/TID/syscall)";
    }
    TempDir dir;
    RunOptions here;
    here.directory = dir.path();
    here.processors = MANY;
    here.environment = with_shim({"DUOSCAN_SHIM_MARK_CLOSE=f1254"});
    if (here.environment.empty()) {
        GTEST_SKIP() << "a wrapper or a sanitizer runs threads of its own";
    }
    for (int i = 1000; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", i);
        dir.write(name, "xx");
    }
    const std::string gate = dir.path() + "/a-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string read_ahead = marker_beside(dir.path() + "/f1254", "closed");
    here.while_running = [&](int child) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        EXPECT_TRUE(wait_for_path(read_ahead)) << "the helpers did not read ahead";
        EXPECT_EQ(wait_until_all_blocked(child), "") << "a thread of the waiting run";
        const double used = processor_seconds_of(child);
        EXPECT_GE(used, 0) << "no processor time to be read";
        EXPECT_LT(used, 1.0) << "processor time of a run that read 255 small files and waited";
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    };
    RunResult r = run({"x", "*"}, here);
    std::string expected = "a-gate: odd number of search strings: 1\n";
    for (int i = 1000; i < 2000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "f%d: ok, even number of search strings: 2 (1 pairs)\n",
                      i);
        expected += line;
    }
    EXPECT_TRUE(same_output(r.out, expected));  // what one processor prints
    EXPECT_EQ(r.status, 1);
}

// Runs the program with the FIFO `gate` as an input that holds the run at
// its turn, while the fault library holds a read of the file `slow` (a path)
// until the test lets it go; the helpers start once the gate is open
// (starts_wait_for). Once a helper is inside that read, `meanwhile` runs
// and the gate gets its one byte; the run must then end with the read
// still held. Nothing where there is no fault library.
std::optional<RunResult> run_while_a_read_stalls(const TempDir& dir, const std::string& gate,
                                                 const std::string& slow,
                                                 const std::vector<std::string>& args,
                                                 const std::function<void()>& meanwhile)
{
    EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string marker = marker_beside(slow, "reading");
    RunOptions here;
    here.directory = dir.path();
    here.processors = MANY;
    // Any file named 1-denied cannot be looked at nor opened.
    const std::string helpers_go = dir.path() + "/.helpers-go";
    here.environment = with_shim({"DUOSCAN_SHIM_SLOW_READ=" + slow.substr(slow.rfind('/') + 1),
                                  "DUOSCAN_SHIM_DENIED=1-denied", starts_wait_for(helpers_go)});
    if (here.environment.empty()) {
        return std::nullopt;
    }
    const std::string released = marker_beside(slow, "released");
    here.while_running = [&](int child) {
        const int writer = open_fifo_writer(gate);
        ASSERT_GE(writer, 0) << "the program never opened the FIFO";
        TempDir::touch(helpers_go);
        EXPECT_TRUE(wait_for_path(marker)) << "no helper read ahead";
        meanwhile();
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
        EXPECT_TRUE(wait_until_ended(child)) << "the run waited for the held read";
        TempDir::touch(released);  // so that a run that waits ends all the same
    };
    return run(args, here);
}

// A failure at an input's turn ends the run at once, although a helper is
// still inside the read of a later file: its read has not come back when
// the run has ended.
TEST(Resources, FailureDoesNotWaitForALaterRead)
{
    TempDir dir;
    dir.write("1-denied", "x");
    const std::string slow = dir.write("2-slow", "xx");
    dir.write("3-more", "xx");  // enough inputs for helpers
    std::optional<RunResult> r =
        run_while_a_read_stalls(dir, dir.path() + "/0-gate", slow, {"x", "*"}, [] {});
    if (!r) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    EXPECT_EQ(r->out, "0-gate: odd number of search strings: 1\n" +
                          failure_line({Message::CANNOT_OPEN, "1-denied"}));
    EXPECT_EQ(r->status, 2);
}

// A later argument's folder gains a file while the run waits at a FIFO: at
// the argument's turn it is expanded again, and the inputs it has alike
// stay as they were read, so that the run does not wait for a helper still
// inside the read of one of them before the failure that ends it.
TEST(Resources, GrownListingDoesNotWaitForARead)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/d").c_str(), 0700), 0);
    dir.write("d/1-denied", "x");
    const std::string slow = dir.write("d/2-slow", "xx");
    dir.write("d/3-more", "xx");  // enough inputs for helpers
    std::optional<RunResult> r =
        run_while_a_read_stalls(dir, dir.path() + "/a-gate", slow, {"x", "a-gate", "d/*"}, [&] {
            dir.write("d/9-late", "x");
            // Ten times the time within which an expansion stands unchecked
            // (a bound of the program's, not a guess at another's speed).
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    if (!r) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer";
    }
    EXPECT_EQ(r->out, "a-gate: odd number of search strings: 1\n" +
                          failure_line({Message::CANNOT_OPEN, "d/1-denied"}));
    EXPECT_EQ(r->status, 2);
}

}  // namespace
}  // namespace duoscan::testing
