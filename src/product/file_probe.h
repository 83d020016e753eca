// Opens a product file only when it is a regular file that begins as the
// files the HDF4 SD interface reads, so that nothing else (a FIFO, a device,
// a directory, a text file) ever reaches the library.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "system/owned_fd.h"

namespace emberly::product {

enum class Probe {
  kProductFile,
  kOpenFailed,   // the path does not exist or cannot be opened for reading
  kNotRegular,   // after following links, not a regular file
  kNoSignature,  // neither the HDF4 signature nor a netCDF classic one
};

// An open product file: read-only, the file offset untouched at 0.
struct ProbedFile {
  system::OwnedFd fd;
  off_t size = 0;
};

// Opens `path` and checks what it is. On kProductFile, `file` holds the open
// descriptor and the file's size; on any other result it holds nothing. Never
// blocks, whatever kind of file `path` names; a regular file under another
// process's lease is waited for, about a minute at most, until it is given up.
[[nodiscard]] Probe ProbeProductFile(const char *path, ProbedFile *file);

}  // namespace emberly::product
