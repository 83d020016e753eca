// Reading one file of the command line that the probe accepted.
#include "worker/read_probed_file.h"

#include <algorithm>
#include <cstdint>

#include "dump_fire_info.h"

namespace {

// CPU time a file may take before it is taken for one that hangs the library;
// real granules take well under a second. Compiled in: the tests build a
// copy of the tool that allows less.
constexpr rlim_t kFileCpuSeconds = EMBERLY_FILE_CPU_SECONDS;

// Gives the file about to be read kFileCpuSeconds of CPU time from now. CPU
// time, not wall time: a slow disk is no hang. Never raises the limit the
// process was started with.
void LimitCpuForNextFile(const rlimit &started_with) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return;
  // The limit is in whole seconds: what is used so far, rounded up.
  const long used_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  const rlim_t used = static_cast<rlim_t>((used_us + 999999) / 1000000);
  rlimit limit = started_with;
  limit.rlim_cur = std::min(started_with.rlim_cur, used + kFileCpuSeconds);
  setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace

FileRead ReadProbedFile(const char *path, const ProbedFile &probed, const rlimit &started_with,
                        FireColumns *columns) {
  LimitCpuForNextFile(started_with);
  switch (
      ReadOpenedFireColumns(path, probed.fd.get(), static_cast<uint64_t>(probed.size), columns)) {
    case kListed:
      return FileRead::kListed;
    case kLibraryUnavailable:
      return FileRead::kNoLibrary;
    default:
      return FileRead::kFailed;
  }
}
