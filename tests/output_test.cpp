// Standard output end to end: every write holds whole lines, what a run
// that a signal ends leaves behind, and the program's own name on the
// error stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace duoscan::testing {
namespace {

// Writes files under many/ whose verdicts fill several blocks of output
// and more than a pipe holds (64 KiB): 2,000 lines of 60 bytes. Returns
// those verdicts, for the string "x", in order.
std::string write_many_files(const TempDir& dir)
{
    std::filesystem::create_directory(dir.path() + "/many");
    Files files;
    for (int i = 10000; i < 12000; ++i) {
        files["many/a longer name, " + std::to_string(i)] = "xx";
    }
    write_files(dir, files);
    return verdicts_of(files, "x").out;
}

// The lines of a text, sorted, for comparing outputs that interleave.
std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every write leaves at a line end, and to a pipe in pieces that the pipe
// takes whole (at most PIPE_BUF bytes). The fault library logs the size of
// each write.
TEST(Output, EveryWriteEndsAtALineEnd)
{
    TempDir dir;
    const std::string all = write_many_files(dir);
    for (RunOptions::Out out : {RunOptions::Out::FILE, RunOptions::Out::PIPE}) {
        for (int processors : {1, MANY}) {
            const std::string log = dir.path() + "/.writes";
            std::filesystem::remove(log);
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.out = out;
            options.environment = with_shim({"DUOSCAN_SHIM_WRITE_LOG=" + log});
            if (options.environment.empty()) {
                GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing logs the writes";
            }
            const bool pipe = out == RunOptions::Out::PIPE;
            const RunResult r = run({"x", "many/*"}, options);
            ASSERT_TRUE(same_output(r.out, all)) << pipe << " " << processors;
            std::istringstream writes(read_file(log));
            std::size_t at = 0;
            int count = 0;
            std::size_t size = 0;
            for (std::string result; writes >> size >> result; ++count) {
                at += size;
                ASSERT_LE(at, r.out.size()) << pipe << " " << processors;
                EXPECT_EQ(r.out[at - 1], '\n')
                    << "write " << count << " of " << size << " bytes ends inside a line; pipe "
                    << pipe << ", processors " << processors;
                if (pipe) {
                    EXPECT_LE(size, std::size_t{PIPE_BUF}) << "write " << count;
                }
            }
            EXPECT_EQ(at, r.out.size()) << pipe << " " << processors;
            EXPECT_GT(count, 1) << pipe << " " << processors;
        }
    }
}

// Two runs that append to one file (>>) break no line of each other's: the
// first holds at a FIFO after its 2,000 verdicts, with the output it has
// written so far, while the second appends all of its own.
TEST(Output, TwoRunsAppendToOneFile)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string all = write_many_files(dir);
    for (int processors : {1, MANY}) {
        const std::string log = dir.path() + "/log";
        std::filesystem::remove(log);
        RunOptions options;
        options.directory = dir.path();
        options.processors = processors;
        options.out_file = log;
        RunResult second;
        options.while_running = [&](int) {
            const int writer = open_fifo_writer(fifo);
            ASSERT_GE(writer, 0) << "the first run never opened the FIFO";
            RunOptions alone = options;
            alone.while_running = nullptr;
            second = run({"x", "many/*"}, alone);
            ::close(writer);
        };
        const RunResult first = run({"x", "many/*", "fifo"}, options);
        EXPECT_EQ(first.status, 3) << processors;
        EXPECT_EQ(second.status, 0) << processors;
        EXPECT_EQ(sorted_lines(read_file(log)),
                  sorted_lines(all + all + "fifo: search string not found\n"))
            << processors;
    }
}

// A run that SIGHUP, SIGINT or SIGTERM ends while it waits at a FIFO has
// written every verdict it had, and dies by that signal; a signal the
// parent ignored (as nohup does SIGHUP) stays ignored.
TEST(Output, SignalWritesTheVerdictsBeforeTheRunEnds)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string all = write_many_files(dir);
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        for (bool ignored : {false, true}) {
            for (int processors : {1, MANY}) {
                RunOptions options;
                options.directory = dir.path();
                options.processors = processors;
                if (ignored) {
                    options.ignored_signals = {signal_number};
                }
                options.while_running = [&](int child) {
                    const int writer = open_fifo_writer(fifo);
                    ASSERT_GE(writer, 0) << "the program never opened the FIFO";
                    ::kill(child, signal_number);
                    ::close(writer);
                };
                const RunResult r = run({"x", "many/*", "fifo"}, options);
                const std::string what = std::string(strsignal(signal_number)) +
                                         (ignored ? ", ignored" : "") + ", processors " +
                                         std::to_string(processors);
                EXPECT_EQ(r.signal, ignored ? 0 : signal_number) << what;
                EXPECT_EQ(r.status, ignored ? 3 : -1) << what;
                EXPECT_TRUE(
                    same_output(r.out, ignored ? all + "fifo: search string not found\n" : all))
                    << what;
            }
        }
    }
}

// A signal that ends the run while it waits for a pipe's reader (a full
// pipe, waited on in the write or, made non-blocking, in a poll) ends it at
// once, and the reader gets whole lines: a beginning of the verdicts.
TEST(Output, SignalWhileThePipeIsFull)
{
    if (!process_details_visible() || !shim_available()) {
        GTEST_SKIP() << "this system hides a child's system calls, or a wrapper or a sanitizer "
                        "runs threads of its own: nothing shows that the run waits for the pipe";
    }
    TempDir dir;
    const std::string all = write_many_files(dir);
    for (RunOptions::Out out : {RunOptions::Out::PIPE, RunOptions::Out::NONBLOCKING_PIPE}) {
        for (int processors : {1, MANY}) {
            RunOptions options;
            options.directory = dir.path();
            options.processors = processors;
            options.out = out;
            options.while_running = [&](int child) {
                EXPECT_EQ(wait_until_all_blocked(child), "") << "a thread of the waiting run";
                ::kill(child, SIGTERM);
            };
            const RunResult r = run({"x", "many/*"}, options);
            const std::string what = std::string(out == RunOptions::Out::PIPE ? "" : "non-") +
                                     "blocking, processors " + std::to_string(processors);
            EXPECT_EQ(r.signal, SIGTERM) << what;
            ASSERT_FALSE(r.out.empty()) << what;
            ASSERT_LT(r.out.size(), all.size()) << what;
            EXPECT_EQ(r.out.back(), '\n') << what << ": " << r.out.size() << " bytes";
            EXPECT_TRUE(same_output(r.out, all.substr(0, r.out.size()))) << what;
        }
    }
}

// The line on the error stream names the program as the usage screen does:
// a name's control bytes escaped as a file name's, and a path that ends in
// a slash, which leaves no name, as the built-in one.
TEST(Output, WriteErrorNamesTheProgramSafely)
{
    if (const char* wrapper = std::getenv("DUOSCAN_TEST_WRAPPER"); wrapper && *wrapper) {
        GTEST_SKIP() << "a wrapper starts the program under a path of its own";
    }
    TempDir dir;
    const std::string file = dir.write("even", "xx");
    const std::pair<std::string, std::string> names[] = {
        {"DU\x1b[31mO", "DU\\x1b[31MO"},
        {"/usr/bin/", "DUOSCAN"},
        {"tab\there", "TAB\\x09HERE"},
    };
    for (const auto& [argv0, name] : names) {
        RunOptions options;
        options.argv0 = argv0;
        options.out = RunOptions::Out::FULL;
        const RunResult r = run_duoscan({"x", file}, options);
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, name + ": write error: No space left on device\n");
    }
}

}  // namespace
}  // namespace duoscan::testing
