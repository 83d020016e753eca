// One product file from its path to its lines.
#include "dump_fire_info.h"

#include "output/fire_lines.h"
#include "product/file_probe.h"
#include "product/own_reader/own_reader.h"
#include "product/sd_path.h"

int ReadOpenedFireColumns(const char *path, int fd, uint64_t size, FireColumns *columns) {
#ifndef EMBERLY_FORCE_SD_PATH
  // Whatever the own reader does not decline counts as listed, so a failure result can come only
  // from the library.
  if (!ReadFireColumnsOwn(fd, size, columns).declined()) return kListed;
#else
  (void)fd;
  (void)size;
#endif
  return ReadFireColumnsThroughLibrary(path, columns);
}

int ReadFireColumns(const char *path, FireColumns *columns) {
  *columns = FireColumns();
  // Owns the descriptor, which is only lent to the readers and closes on return, before
  // DumpFireInfo writes.
  ProbedFile probed;
  if (ProbeProductFile(path, &probed) != Probe::kProductFile) return kOpenFailed;
  return ReadOpenedFireColumns(path, probed.fd.get(), static_cast<uint64_t>(probed.size), columns);
}

int DumpFireInfo(const char *path, int out_fd) {
  FireColumns columns;
  const int result = ReadFireColumns(path, &columns);
  if (result != kListed) return result;
  // A file that could not be read has returned above without output; here anything short of all
  // lines is a write failure.
  return WriteFireLines(columns, out_fd) == LinesWritten::kAll ? kListed : kWriteFailed;
}
