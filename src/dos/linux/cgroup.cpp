#include "dos/linux/cgroup.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace duoscan::dos {

namespace {

// Where a hierarchy is mounted: the group mounted there (its root) and the
// mount point.
struct Mount {
    std::string root;
    std::string point;
};

std::optional<std::string> first_line(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    return line;
}

// The v2 mount, or the v1 mount whose options name the controller `cpu`.
std::optional<Mount> find_mount(const std::string& root, bool version_2)
{
    std::ifstream mountinfo(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER
        std::istringstream fields(line);
        std::string skip, group, point;
        fields >> skip >> skip >> skip >> group >> point;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string type, source, super;
        fields >> type >> source >> super;
        bool cpu = false;
        std::istringstream options(super);
        for (std::string option; std::getline(options, option, ',');) {
            cpu = cpu || option == "cpu";
        }
        if (version_2 ? type == "cgroup2" : type == "cgroup" && cpu) {
            return Mount{group, root + point};
        }
    }
    return std::nullopt;
}

// The quota's processors from a quota and a period in microseconds.
std::optional<std::size_t> processors_of(long long quota, long long period)
{
    if (quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::max<long long>(1, (quota + period - 1) / period));
}

// The quota set at one level: "QUOTA PERIOD" in cpu.max (QUOTA "max" where
// there is none), or cpu.cfs_quota_us (-1 where there is none) and
// cpu.cfs_period_us.
std::optional<std::size_t> level_quota(const std::string& directory, bool version_2)
{
    if (version_2) {
        std::optional<std::string> line = first_line(directory + "/cpu.max");
        long long quota = 0;
        long long period = 0;
        if (!line || !(std::istringstream(*line) >> quota >> period)) {
            return std::nullopt;  // "max", or nothing to read
        }
        return processors_of(quota, period);
    }
    std::optional<std::string> quota_line = first_line(directory + "/cpu.cfs_quota_us");
    std::optional<std::string> period_line = first_line(directory + "/cpu.cfs_period_us");
    long long quota = 0;
    long long period = 0;
    if (!quota_line || !period_line || !(std::istringstream(*quota_line) >> quota) ||
        !(std::istringstream(*period_line) >> period)) {
        return std::nullopt;
    }
    return processors_of(quota, period);
}

}  // namespace

std::optional<std::size_t> quota_processors(const std::string& root)
{
    std::ifstream groups(root + "/proc/self/cgroup");
    std::optional<std::size_t> fewest;
    for (std::string line; std::getline(groups, line);) {
        // ID:CONTROLLERS:PATH; v2 has ID 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool version_2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool cpu = false;
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            cpu = cpu || name == "cpu";
        }
        if (!version_2 && !cpu) {
            continue;
        }
        std::optional<Mount> mount = find_mount(root, version_2);
        if (!mount) {
            continue;
        }
        // The group's path below the mounted root; where the mount shows
        // another part of the tree (a container's namespace), from its top.
        std::string path = line.substr(second + 1);
        if (mount->root != "/" && path.compare(0, mount->root.size(), mount->root) == 0) {
            path.erase(0, mount->root.size());
        }
        // Every level from the group up to the mount point.
        for (;;) {
            while (!path.empty() && path.back() == '/') {
                path.pop_back();
            }
            if (std::optional<std::size_t> level = level_quota(mount->point + path, version_2)) {
                fewest = std::min(fewest.value_or(*level), *level);
            }
            if (path.empty()) {
                break;
            }
            path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        }
    }
    return fewest;
}

}  // namespace duoscan::dos
