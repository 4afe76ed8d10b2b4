// The processors a control group's CPU quota allows, read from a tree of
// the test's own laid out as /proc and /sys show it: cgroup v2 and v1, a
// quota above the group's own level, none at all, and a container whose
// mount shows its own part of the tree. (A real group's quota, end to end:
// linux_threads_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "dos/linux/cgroup.h"
#include "support.h"

namespace duoscan::testing {
namespace {

// One layout of control group files and the processor count expected from it; the test below runs
// the same steps over each.
struct QuotaCase {
    const char* what;
    // The paths have no leading slash, since the loop joins them to the folder with one. An empty
    // map leaves the root without files.
    std::map<std::string, std::string> files;  // path below the root: content
    // Empty where no quota applies, which is a different result from a count of 0.
    std::optional<std::size_t> processors;
};

const char* V2_MOUNT = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// The optional field shared:9 stands before the lone dash here and is absent from V2_MOUNT, so the
// fields behind the dash have no fixed position in the line.
const char* V1_MOUNT =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

TEST(Quota, FromTheControlGroupFiles)
{
    // Quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, 10000 / 100000 is
    // 0.1 and gives 1, never 0. Where several quotas apply the smallest counts: 300000 / 100000
    // gives 3 under v1, 100000 / 100000 gives 1 under v2, so 1 is expected. In the container case
    // the mount's root equals the group's path, /docker/c1, so the files lie right at the mount
    // point.
    const QuotaCase cases[] = {
        {"v2, a quota of one and a half processors",
         {{"proc/self/cgroup", "0::/box\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/box/cpu.max", "150000 100000\n"}},
         2},
        {"v2, no quota",
         {{"proc/self/cgroup", "0::/box\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/box/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v2, a tenth of a processor on the level above",
         {{"proc/self/cgroup", "0::/box/inner\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/box/inner/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/box/cpu.max", "10000 100000\n"}},
         1},
        {"v1 in a container, whose mount is its own group",
         {{"proc/self/cgroup", "5:memory:/docker/c1\n4:cpu,cpuacct:/docker/c1\n"},
          {"proc/self/mountinfo",
           "31 25 0:27 /docker/c1 /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1, no quota (-1)",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"},
          {"proc/self/mountinfo", V1_MOUNT},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 and v2 at once: the fewer",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/\n0::/\n"},
          {"proc/self/mountinfo", std::string{V1_MOUNT} + V2_MOUNT},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         1},
        {"a controller list without cpu, and a v2 line with controllers",
         {{"proc/self/cgroup", "4:cpuacct:/\n1:name=systemd:/\n"},
          {"proc/self/mountinfo", V1_MOUNT},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"nothing to read", {}, std::nullopt},
    };
    for (const QuotaCase& c : cases) {
        // Made anew for each case, so that files of an earlier case cannot supply a quota to a
        // later one.
        TempDir dir;
        for (const auto& [path, content] : c.files) {
            const std::filesystem::path full = dir.path() + "/" + path;
            // Files of one case may share a folder, as the v1 quota and period do; creating a
            // folder that exists already is no error.
            std::filesystem::create_directories(full.parent_path());
            dir.write(path, content);
        }
        // An EXPECT lets the remaining cases run after a mismatch, and the label tells which one
        // failed.
        EXPECT_EQ(dos::quota_processors(dir.path()), c.processors) << c.what;
    }
}

}  // namespace
}  // namespace duoscan::testing
