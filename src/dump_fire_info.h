// Entry points that only the tests and the fuzz targets call: one product
// file's whole road from its path to its lines in one call. The tool takes
// the same steps in its workers, with the file's turn between reading and
// writing.
#pragma once

#include "product/fire_columns.h"

namespace emberly {

// DumpFireInfo's own result beside those of fire_columns.h: writing the
// lines failed, and nothing more is to be written.
constexpr int kWriteFailed = 5;

// Probes `path`, reads it, and writes its lines to `out_fd` once the file is
// closed. A path that is no product file gives kOpenFailed, as the library
// would.
[[nodiscard]] int DumpFireInfo(const char *path, int out_fd);

// The same without the writing: the result and the columns of `path`.
[[nodiscard]] int ReadFireColumns(const char *path, product::FireColumns *columns);

}  // namespace emberly
