// What the benchmarks read about another process from /proc: the on-CPU
// time of all its threads (schedstat, nanoseconds), its resident set
// (VmRSS) and the processes it started (a database server's backends).
// Used by client_probe and server_load. Linux only.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace pochta::bench {

inline long long cpuNs(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long onCpu = 0;
        if (in >> onCpu)
            total += onCpu;
    }
    return total;
}

// -1 when the process is gone.
inline long rssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The parent of a process, or -1 when it is gone. The command name in
// /proc/PID/stat may hold blanks and parentheses: the fields after it start
// at the last ')'.
inline pid_t parentPid(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return -1;
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return -1;
    return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));  // ") S PPID"
}

// The roots and every process they started, directly or not, as they are now.
inline std::vector<pid_t> processTree(const std::vector<pid_t>& roots) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        children[parentPid(pid)].push_back(pid);
    }
    std::vector<pid_t> tree(roots);
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto found = children.find(tree[i]);
        if (found != children.end())
            tree.insert(tree.end(), found->second.begin(), found->second.end());
    }
    return tree;
}

// On-CPU time of each process of a tree, by pid.
inline std::map<pid_t, long long> treeCpuNs(const std::vector<pid_t>& roots) {
    std::map<pid_t, long long> cpu;
    for (const pid_t pid : processTree(roots))
        cpu[pid] = cpuNs(pid);
    return cpu;
}

// What a tree used between two samples: a process in both counts its
// difference, one that began in between all of its time; one that ended in
// between is missed (its time is no longer readable).
inline long long treeCpuDeltaNs(const std::map<pid_t, long long>& before,
                                const std::map<pid_t, long long>& after) {
    long long total = 0;
    for (const auto& [pid, ns] : after) {
        const auto found = before.find(pid);
        total += found == before.end() ? ns : std::max(0LL, ns - found->second);
    }
    return total;
}

}  // namespace pochta::bench
