// How many workers a call runs on Windows: as many as the CPUs the process
// may use, by its affinity (start /affinity, a job's affinity) and its job
// object's CPU rate, at most kMostWorkers, as elsewhere.
#pragma once

#include <cstdint>

namespace emberly::worker {

// The CPUs a job object's CPU rate control allows out of `processors`,
// rounded up: `flags` and `rate` as JOBOBJECT_CPU_RATE_CONTROL_INFORMATION
// holds them (the hard cap's CpuRate, or the MaxRate of a minimum and
// maximum, in hundredths of a percent of all processors); 0 for no limit.
int CpusOfJobCpuRate(uint32_t flags, uint32_t rate, int processors);

}  // namespace emberly::worker
