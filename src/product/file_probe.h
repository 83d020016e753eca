// Opens a product file only when it is a regular file that begins as the
// files the HDF4 SD interface reads, so that nothing else (a FIFO, a device,
// a directory, a text file) ever reaches the library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "system/c_buffer.h"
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
  off_t size = 0;  // by fstat of the open descriptor
  // Not on a local disk (a network file system, FUSE, ...): each request
  // waits a round trip, so the file is best read whole in few of them.
  bool remote = false;
  // The file's first bytes, read with its signature: all of it where it is
  // remote and no longer than kWholeReadAtOnce, else its first kLocalHead
  // (or, remote, kWholeReadAtOnce) bytes, or fewer where it is shorter.
  system::CBuffer<uint8_t> head;
  uint64_t head_length = 0;
  uint64_t head_reads = 0;  // the read calls that took them
};

// What the probe reads of a file on a local disk: what the own reader reads
// first there anyway (the first descriptor block and what follows it).
constexpr uint64_t kLocalHead = 4 * 1024;
// What it reads of a remote file, in one request: the whole file up to this
// size, which a product granule (333 KiB to 1.8 MiB) is.
constexpr uint64_t kWholeReadAtOnce = 2 << 20;

// Opens `path` and checks what it is. On kProductFile, `file` holds the open
// descriptor and the file's size; on any other result it holds nothing. Never
// blocks, whatever kind of file `path` names; a regular file under another
// process's lease is waited for, about a minute at most, until it is given up.
[[nodiscard]] Probe ProbeProductFile(const char *path, ProbedFile *file);

}  // namespace emberly::product
