// The CPU time one file may take in the HDF4 library before it is taken for
// a file that makes the library loop. CPU time, not wall time: a slow disk
// is no hang. The tool allows a minute, far above what a real granule
// takes. Compiled in: the tests build a copy of the tool that allows less.
#pragma once

#include <sys/resource.h>

namespace emberly::worker {

constexpr rlim_t kFileCpuSeconds = EMBERLY_FILE_CPU_SECONDS;

}  // namespace emberly::worker
