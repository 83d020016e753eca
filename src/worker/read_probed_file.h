// Reading one file of the command line that the probe accepted, as a worker
// and the tool's own process both do it: the file's CPU time first, then the
// reading.
#pragma once

#include <sys/resource.h>

#include "product/file_probe.h"
#include "product/fire_columns.h"

enum class FileRead {
  kListed,     // `columns` holds its fire pixels
  kFailed,     // the library failed on it
  kNoLibrary,  // the library could not be loaded
};

// Reads `path`, opened as `probed`. The file may use a fixed amount of CPU
// time from now (a minute in the tool), and never more than the process was
// started with (`started_with`): the kernel then ends the process with
// SIGXCPU.
[[nodiscard]] FileRead ReadProbedFile(const char *path, const ProbedFile &probed,
                                      const rlimit &started_with, FireColumns *columns);
