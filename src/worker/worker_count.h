// How many workers a call runs: as many as the CPUs this process may use,
// by its affinity mask (taskset, Slurm's and cgroups' cpusets) and its
// cgroup's CPU quota, up to where more stop helping.
#pragma once

#include <string>

namespace emberly::worker {

// Beyond this many workers the tool itself, which writes every line, is the
// limit, and more only cost start-up.
constexpr int kMostWorkers = 16;

// The workers for a call, at least 1.
int WorkerCount();

// The CPUs a cgroup v2 "cpu.max" text allows, rounded up ("150000 100000":
// 2); 0 for no limit ("max 100000") or a text that says nothing usable.
int CpusOfCpuMax(const std::string &text);

// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts
// (a quota of -1: no limit).
int CpusOfCfsQuota(const std::string &quota, const std::string &period);

// The CPUs the cgroup hierarchy of this process allows, the tightest quota
// on the way up from its own cgroup, read below `root` (normally
// /sys/fs/cgroup); 0 for no limit.
int CpusOfCgroup(const std::string &root, const std::string &proc_self_cgroup);

}  // namespace emberly::worker
