// The CPU time a process may spend.
#include "system/cpu_limit.h"

#include <algorithm>

namespace emberly::system {

CallerCpuLimit CallerCpuLimitNow() {
  CallerCpuLimit caller;
  getrlimit(RLIMIT_CPU, &caller.limit);
  return caller;
}

int64_t CpuMicrosecondsUsed() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return (int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000000 +
         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

bool LimitCpuForNextFile(const CallerCpuLimit &caller, rlim_t seconds) {
  // The limit is in whole seconds: what is used so far, rounded up.
  const auto used = static_cast<rlim_t>((CpuMicrosecondsUsed() + 999999) / 1000000);
  const rlim_t own = used + seconds;
  rlimit limit = caller.limit;
  limit.rlim_cur = std::min(caller.limit.rlim_cur, own);
  setrlimit(RLIMIT_CPU, &limit);
  return caller.limit.rlim_cur <= own;
}

}  // namespace emberly::system
