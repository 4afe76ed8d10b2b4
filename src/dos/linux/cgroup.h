// The processors a Linux control group lets a process use: its CPU quota
// (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us), at its
// own level and every level above, rounded up to whole processors. Part
// of Linux's count of processors (threads.cpp); apart, so that the tests
// can hand it a tree of their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace duoscan::dos {

// The fewest processors any quota over this process allows, at least 1;
// nothing where no quota is set or none can be read. `root` is put before
// every path read (/proc/self/cgroup, /proc/self/mountinfo and the group's
// files): empty for the system's own.
std::optional<std::size_t> quota_processors(const std::string& root = {});

}  // namespace duoscan::dos
