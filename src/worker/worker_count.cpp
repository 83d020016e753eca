// How many workers a call runs.
#include "worker/worker_count.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace emberly::worker {

namespace {

// The text of a small file, or "" when it cannot be read.
std::string Small(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[4096];
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd, text + used, sizeof text - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (used == sizeof text) break;
  }
  close(fd);
  return std::string(text, used);
}

// Whole CPUs for `quota` microseconds of every `period`, rounded up; 0 when
// either is not a positive number.
int QuotaCpus(const char *quota, const char *period) {
  char *end = nullptr;
  const long long q = std::strtoll(quota, &end, 10);
  if (end == quota || q <= 0) return 0;
  const long long p = std::strtoll(period, &end, 10);
  if (end == period || p <= 0) return 0;
  const long long cpus = (q + p - 1) / p;
  return static_cast<int>(std::min<long long>(cpus, 1 << 20));
}

// The tighter of two limits, 0 being none.
int Tighter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The limits of the cgroup at `relative` and each one above it.
template <typename Read>
int UpFrom(std::string relative, Read read_limit) {
  int cpus = 0;
  for (;;) {
    cpus = Tighter(cpus, read_limit(relative));
    if (relative.empty() || relative == "/") return cpus;
    const std::size_t slash = relative.find_last_of('/');
    relative = slash == std::string::npos || slash == 0 ? "/" : relative.substr(0, slash);
  }
}

}  // namespace

int CpusOfCpuMax(const std::string &text) {
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return 0;
  const std::string quota = text.substr(0, space);
  if (quota == "max") return 0;
  return QuotaCpus(quota.c_str(), text.c_str() + space + 1);
}

int CpusOfCfsQuota(const std::string &quota, const std::string &period) {
  return QuotaCpus(quota.c_str(), period.c_str());
}

int CpusOfCgroup(const std::string &root, const std::string &proc_self_cgroup) {
  int cpus = 0;
  std::size_t start = 0;
  while (start < proc_self_cgroup.size()) {
    std::size_t end = proc_self_cgroup.find('\n', start);
    if (end == std::string::npos) end = proc_self_cgroup.size();
    // hierarchy-ID:controllers:path
    const std::string line = proc_self_cgroup.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {  // the unified hierarchy of cgroup v2
      for (const char *mount : {"", "/unified"})
        cpus = Tighter(cpus, UpFrom(path, [&](const std::string &p) {
                         return CpusOfCpuMax(Small(root + mount + p + "/cpu.max"));
                       }));
      continue;
    }
    const std::string listed = "," + controllers + ",";
    if (listed.find(",cpu,") == std::string::npos) continue;
    // The controller is mounted under its own name, or under the names of
    // those it shares its hierarchy with; where both are one ("cpu") it is
    // read once. Each file read is a path walk the call waits for before
    // its first worker starts.
    std::vector<std::string> mounts = {"/cpu"};
    if (controllers != "cpu") mounts.push_back("/" + controllers);
    for (const std::string &mount : mounts)
      cpus = Tighter(cpus, UpFrom(path, [&](const std::string &p) {
                       const std::string at = root + mount + (p == "/" ? "" : p);
                       const std::string quota = Small(at + "/cpu.cfs_quota_us");
                       // No quota (-1), or no file: its period says nothing.
                       if (CpusOfCfsQuota(quota, "1") == 0) return 0;
                       return CpusOfCfsQuota(quota, Small(at + "/cpu.cfs_period_us"));
                     }));
  }
  return cpus;
}

int WorkerCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  cpus = Tighter(cpus, CpusOfCgroup("/sys/fs/cgroup", Small("/proc/self/cgroup")));
  return std::clamp(cpus, 1, kMostWorkers);
}

}  // namespace emberly::worker
