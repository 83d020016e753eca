// How many workers a call runs on Windows.
#include "worker/worker_count_win32.h"

#include <windows.h>

#include <algorithm>
#include <bitset>

#include "worker/worker_count.h"

namespace emberly::worker {

namespace {

// Newer than this compiler's headers: a rate between a minimum and a
// maximum, the two WORDs of the union that holds CpuRate otherwise.
constexpr uint32_t kMinMaxRate = 0x10;

// The CPUs of the process's affinity in its processor group.
int AffinityCpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
    return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  return static_cast<int>(std::bitset<8 * sizeof(DWORD_PTR)>(process).count());
}

// What the job object the process runs in, if any, allows.
int JobCpus() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                 nullptr))
    return 0;
  const bool min_max = (rate.ControlFlags & kMinMaxRate) != 0;
  return CpusOfJobCpuRate(rate.ControlFlags, min_max ? rate.CpuRate >> 16 : rate.CpuRate,
                          static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
}

}  // namespace

int CpusOfJobCpuRate(uint32_t flags, uint32_t rate, int processors) {
  if ((flags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0 || processors <= 0) return 0;
  // A weight shares the CPUs with other jobs and caps nothing.
  if ((flags & (JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP | kMinMaxRate)) == 0) return 0;
  if (rate == 0 || rate > 10000) return 0;
  const long long cpus = (static_cast<long long>(rate) * processors + 9999) / 10000;
  return static_cast<int>(std::max<long long>(cpus, 1));
}

int WorkerCount() {
  const int affinity = AffinityCpus();
  const int job = JobCpus();
  const int cpus = job == 0 ? affinity : std::min(affinity, job);
  return std::clamp(cpus, 1, kMostWorkers);
}

}  // namespace emberly::worker
