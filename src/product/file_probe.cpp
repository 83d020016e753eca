// Opens a product file only when it is a regular file that begins as the
// files the HDF4 SD interface reads.
#include "product/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "product/probe_head.h"
#include "system/pause.h"
#include "system/pread_together.h"
#include "system/whole_io.h"

namespace emberly::product {

namespace {

// How long a file under another process's lease is waited for: the refused
// open has asked the holder to give the lease up, and the kernel takes it away
// after lease-break-time (45 s unless changed), so a minute covers both.
constexpr long kLeaseWaitMs = 60 * 1000;
constexpr long kLongestLeasePauseMs = 100;

// Opens what was a regular file without blocking, since it may be a FIFO by
// now. A non-blocking open is refused while another process holds a lease on
// the file, where a blocking one would wait for it: the wait is done here.
int OpenWithoutBlocking(const char *path) {
  long waited_ms = 0;
  for (long pause_ms = 1;; pause_ms = std::min(2 * pause_ms, kLongestLeasePauseMs)) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EWOULDBLOCK || waited_ms >= kLeaseWaitMs) return fd;
    system::PauseMs(pause_ms);
    waited_ms += pause_ms;
  }
}

// The first look, before any open: opening a device or a FIFO can have
// effects of its own (a tape rewinds, a FIFO's writer is let through).
// kProductFile here means only that it may be one.
Probe LookAt(const char *path, struct stat *about) {
  if (stat(path, about) != 0) return Probe::kOpenFailed;
  return S_ISREG(about->st_mode) ? Probe::kProductFile : Probe::kNotRegular;
}

}  // namespace

Probe ProbeProductFile(const char *path, ProbedFile *file) {
  *file = ProbedFile();
  struct stat about;
  if (const Probe looked = LookAt(path, &about); looked != Probe::kProductFile) return looked;

  // The path may name something else by now: the open must not block on a
  // FIFO, and what counts is what was opened.
  system::OwnedFd fd(OpenWithoutBlocking(path));
  if (!fd) return Probe::kOpenFailed;
  if (fstat(fd.get(), &about) != 0) return Probe::kOpenFailed;
  if (!S_ISREG(about.st_mode)) return Probe::kNotRegular;

  // A file system without a block device of its own (NFS, SMB, FUSE, ...;
  // also tmpfs, where reading whole costs a copy and nothing more): the
  // signature is read with the whole file, or as much of it as one request
  // takes, so that the file costs one round trip more than its open.
  const bool remote = major(about.st_dev) == 0;
  const auto size = static_cast<uint64_t>(std::max<off_t>(about.st_size, 0));
  if (const Probe read = ReadProbeHead(fd.get(), size, remote, file); read != Probe::kProductFile)
    return read;

  file->fd = std::move(fd);
  file->size = about.st_size;
  return Probe::kProductFile;
}

}  // namespace emberly::product
