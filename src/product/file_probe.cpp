// Opens a product file only when it is a regular file that begins as the
// files the HDF4 SD interface reads.
#include "product/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The first four bytes of an HDF4 file, and of the two netCDF classic
// formats that the SD interface also opens (this HDF4 reads only the first;
// the second is left for the library to refuse).
constexpr unsigned char kSignatures[][4] = {
    {0x0e, 0x03, 0x13, 0x01},
    {'C', 'D', 'F', 0x01},
    {'C', 'D', 'F', 0x02},
};

bool HasProductSignature(const unsigned char *head) {
  for (const auto &signature : kSignatures)
    if (std::memcmp(head, signature, sizeof signature) == 0) return true;
  return false;
}

}  // namespace

int ProbeProductFile(const char *path, ProbedFile *file) {
  *file = ProbedFile();
  // Looked at before it is opened: opening a device or a FIFO can have effects
  // of its own (a tape rewinds, a FIFO's writer is let through).
  struct stat about;
  if (stat(path, &about) != 0) return kProbeOpenFailed;
  if (!S_ISREG(about.st_mode)) return kProbeNotRegular;

  // The path may name something else by now: the open must not block on a
  // FIFO, and what counts is what was opened.
  OwnedFd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return kProbeOpenFailed;
  if (fstat(fd.get(), &about) != 0) return kProbeOpenFailed;
  if (!S_ISREG(about.st_mode)) return kProbeNotRegular;

  unsigned char head[4];
  ssize_t n = 0;
  do {
    n = pread(fd.get(), head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof head) || !HasProductSignature(head))
    return kProbeNoSignature;

  file->fd = std::move(fd);
  file->size = about.st_size;
  return kProbeOk;
}
