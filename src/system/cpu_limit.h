// The CPU time a process may spend: the limit its caller set (ulimit -t, a
// batch system's per-process CPU limit), and the tighter one under which a
// file that might make the HDF4 library loop is read.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace emberly::system {

// The limit the process was started with, read once at its start.
struct CallerCpuLimit {
  rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
  bool finite() const { return limit.rlim_cur != RLIM_INFINITY; }
};

CallerCpuLimit CallerCpuLimitNow();

// The CPU time this process has used, user and system.
int64_t CpuMicrosecondsUsed();

// Lets the file read next use `seconds` of CPU time from now, and never more
// than the caller allows: the kernel then ends the process with SIGXCPU.
// Returns whether the caller's limit is the tighter, so that a SIGXCPU is
// the caller's and no fault of the file.
bool LimitCpuForNextFile(const CallerCpuLimit &caller, rlim_t seconds);

}  // namespace emberly::system
