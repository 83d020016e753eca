// Entry points that only the tests and the fuzz targets call.
#include "dump_fire_info.h"

#include "output/fire_lines.h"
#include "product/file_probe.h"
#include "product/read_granule.h"

namespace emberly {

// The columns are reset before the probe, so a path that fails it leaves them empty, not holding
// an earlier file's rows.
int ReadFireColumns(const char *path, product::FireColumns *columns) {
  *columns = product::FireColumns();
  product::ProbedFile probed;
  if (ProbeProductFile(path, &probed) != product::Probe::kProductFile) return product::kOpenFailed;
  return ReadGranule(path, probed, columns);
}

int DumpFireInfo(const char *path, int out_fd) {
  product::FireColumns columns;
  const int result = ReadFireColumns(path, &columns);
  // A failed read passes its result on unchanged, and nothing reaches `out_fd`.
  if (result != product::kListed) return result;
  // Every outcome but kAll becomes kWriteFailed, even if some lines already went out.
  return output::WriteFireLines(columns, out_fd) == output::LinesWritten::kAll ? product::kListed
                                                                               : kWriteFailed;
}

}  // namespace emberly
