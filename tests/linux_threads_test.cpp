// The Linux threads service (dos/linux/threads.cpp): the processors the
// run may use under a real control group's CPU quota of one (the quota
// read by dos/linux/cgroup.cpp), and where a new thread starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "seeds.h"
#include "support.h"

namespace duoscan::testing {
namespace {

// A control group of the test's own, below the one the test runs in, with
// a CPU quota of one processor, removed again when the object goes (its
// processes ended). Only root may make one, and only where the system
// mounts the cpu controller of cgroup v1 or v2; `why_not` says what failed.
class QuotaGroup {
public:
    QuotaGroup()
    {
        if (::geteuid() != 0) {
            why_not_ = "only root can make a control group";
            return;
        }
        // The caller's own group: "ID:CONTROLLERS:PATH", cpu among the
        // controllers (v1) or none (v2).
        std::istringstream groups(read_file("/proc/self/cgroup"));
        std::string v1_path, v2_path;
        for (std::string line; std::getline(groups, line);) {
            const std::size_t first = line.find(':');
            const std::size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            std::string controllers = ",";
            controllers.append(line, first + 1, second - first - 1).append(",");
            if (controllers.find(",cpu,") != std::string::npos) {
                v1_path = line.substr(second + 1);
            } else if (controllers == ",,") {
                v2_path = line.substr(second + 1);
            }
        }
        std::string parent;
        if (!v1_path.empty() && std::filesystem::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) {
            parent = "/sys/fs/cgroup/cpu" + v1_path;
        } else if (!v2_path.empty() &&
                   std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
            parent = "/sys/fs/cgroup" + v2_path;
            version_2_ = true;
        } else {
            why_not_ = "no cpu controller of cgroup v1 or v2 mounted at /sys/fs/cgroup";
            return;
        }
        const std::string path = parent + "/duoscan-test-" + std::to_string(::getpid());
        if (::mkdir(path.c_str(), 0755) != 0) {
            why_not_ = "cannot make " + path + ": " + std::strerror(errno);
            return;
        }
        path_ = path;
        const bool set = version_2_ ? write(path + "/cpu.max", "100000 100000\n")
                                    : write(path + "/cpu.cfs_period_us", "100000\n") &&
                                          write(path + "/cpu.cfs_quota_us", "100000\n");
        if (!set) {
            why_not_ = "cannot set the quota of " + path;
        }
    }
    ~QuotaGroup()
    {
        if (!path_.empty() && ::rmdir(path_.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << path_ << ": " << std::strerror(errno);
        }
    }
    QuotaGroup(const QuotaGroup&) = delete;
    QuotaGroup& operator=(const QuotaGroup&) = delete;

    // The group's folder, empty where it could not be made with its quota.
    std::string path() const { return why_not_.empty() ? path_ : std::string{}; }
    const std::string& why_not() const { return why_not_; }

private:
    static bool write(const std::string& file, const std::string& text)
    {
        std::ofstream out(file);
        out << text;
        out.close();
        return !out.fail();
    }

    std::string path_;
    std::string why_not_;
    bool version_2_ = false;
};

// Under a real control group's CPU quota of one processor, on many
// processors: no thread, the output of one processor.
TEST(LinuxThreads, NoThreadsUnderARealQuotaOfOne)
{
    if (!shim_available()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing counts the threads";
    }
    FewManyLarge folder;
    QuotaGroup group;
    if (group.path().empty()) {
        GTEST_SKIP() << "no control group of the test's own: " << group.why_not();
    }
    const std::vector<std::string> args = {"x", "many*", "large"};
    RunOptions sequential;
    sequential.directory = folder.dir.path();
    sequential.processors = 1;
    const RunResult expected = run(args, sequential);
    RunOptions options;
    options.directory = folder.dir.path();
    options.control_group = group.path();
    // Many processors shown, whatever the machine has, and the system's own
    // control group files, with the group's quota.
    options.processors = MANY;
    const std::string log = folder.dir.path() + "/.threads";
    options.environment =
        with_shim({"DUOSCAN_SHIM_THREAD_LOG=" + log, "DUOSCAN_SHIM_CGROUP_ROOT="});
    const RunResult r = run(args, options);
    EXPECT_TRUE(same_output(r.out, expected.out));
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(threads_started(log), 0);
}

// A new thread is created with an affinity that leaves out the processor its
// creator last looked up, so that on two processors a large file's helper
// runs beside the main thread rather than in turns with it; where that
// affinity names only processors the system does not have (the fault library
// shows more than there are), the system refuses it and the thread is
// created without one. The thread's first act is to take back all the run's
// processors. Checked for every thread, on two processors and on many.
TEST(LinuxThreads, NewThreadsStartOnAnotherProcessor)
{
    if (!shim_available()) {
        GTEST_SKIP() << "no shim under a wrapper or a sanitizer: nothing logs the placements";
    }
    TempDir dir;
    std::string large(12u << 20, 'a');
    for (std::size_t at = 7; at < large.size(); at += 4093) {
        large[at] = 'x';
    }
    const std::string path = dir.write("large", large);
    const std::string expected = verdict(path, naive_count("x", large));
    auto listed = [](const std::string& list) {
        std::vector<int> processors;
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
            processors.push_back(std::stoi(item));
        }
        return processors;
    };
    for (int processors : {2, MANY}) {
        const std::string log = dir.path() + "/.placed";
        std::filesystem::remove(log);
        RunOptions options;
        options.processors = processors;
        options.environment = with_shim({"DUOSCAN_SHIM_PLACEMENT_LOG=" + log});
        EXPECT_EQ(run({"x", path}, options).out, expected) << processors;
        // The processors the run really has: the first of the test's.
        const int real = std::min(processors, processors_here());
        std::istringstream lines(read_file(log));
        int started = 0;
        int refused = 0;
        int started_without = 0;
        for (std::string kind; lines >> kind;) {
            int look = -1;
            std::string asked;
            lines >> look >> asked;
            const std::vector<int> away = asked == "-" ? std::vector<int>{} : listed(asked);
            const std::string context =
                std::to_string(processors) + ": " + kind + " " + std::to_string(look) + " " + asked;
            if (asked != "-") {
                EXPECT_EQ(away.size(), static_cast<std::size_t>(processors - 1)) << context;
                EXPECT_EQ(std::count(away.begin(), away.end(), look), 0) << context;
            }
            if (kind == "refused") {
                int error = 0;
                lines >> error;
                ++refused;
                EXPECT_EQ(error, EINVAL) << context;
                // Only processors the run does not have: none of the first
                // `real` of the test's.
                EXPECT_NE(asked, "-") << context;
                continue;
            }
            ASSERT_EQ(kind, "started");
            int first = -1;
            std::string allowed_list;
            lines >> first >> allowed_list;
            const std::vector<int> allowed = listed(allowed_list);
            ++started;
            EXPECT_GE(look, 0) << context;
            if (asked == "-") {
                ++started_without;
            } else {
                EXPECT_EQ(std::count(away.begin(), away.end(), first), 1)
                    << context << ": first ran on " << first;
                // It took back the processor its start left out.
                EXPECT_EQ(std::count(allowed.begin(), allowed.end(), look), 1)
                    << context << ": ends allowed " << allowed_list;
            }
            // The run's processors, of those the system has.
            EXPECT_GE(allowed.size(), static_cast<std::size_t>(real)) << context << allowed_list;
            EXPECT_LE(allowed.size(), static_cast<std::size_t>(processors))
                << context << allowed_list;
        }
        EXPECT_GE(started, 1) << processors;
        EXPECT_EQ(started_without, refused) << processors << ": a thread started without "
                                            << "an affinity that the system did not refuse";
    }
}

}  // namespace
}  // namespace duoscan::testing
