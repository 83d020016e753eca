// Entry points that only the tests and the fuzz targets call.
#include "dump_fire_info.h"

#include "output/fire_lines.h"
#include "product/file_probe.h"
#include "product/read_granule.h"

int ReadFireColumns(const char *path, FireColumns *columns) {
  *columns = FireColumns();
  ProbedFile probed;
  if (ProbeProductFile(path, &probed) != Probe::kProductFile) return kOpenFailed;
  return ReadGranule(path, probed, columns);
}

int DumpFireInfo(const char *path, int out_fd) {
  FireColumns columns;
  const int result = ReadFireColumns(path, &columns);
  if (result != kListed) return result;
  return WriteFireLines(columns, out_fd) == LinesWritten::kAll ? kListed : kWriteFailed;
}
