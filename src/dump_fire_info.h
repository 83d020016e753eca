// One product file from its path to its lines: the choice between the own
// reader of the file's structure and the SD interface, and DumpFireInfo.
#pragma once

#include <cstdint>

#include "product/fire_columns.h"

// Reads the count and all six columns of `path`, already opened and probed
// as `fd` (borrowed), a regular file of `size` bytes. The own reader reads
// the descriptor; where it declines, the SD interface reads the path. So the
// result (fire_columns.h) and the columns are those of the SD interface
// either way. On success `columns` holds the file's fire pixels (none when
// the count is 0); on failure it holds nothing of the file.
[[nodiscard]] int ReadOpenedFireColumns(const char *path, int fd, uint64_t size,
                                        FireColumns *columns);

// The whole road of one file in one call, for tests and fuzzing: probes it,
// reads it, and writes its lines to `out_fd` once the file is closed. A path
// that is no product file gives kOpenFailed, as the library would. The tool
// takes the same steps in its worker, with the file's turn between reading
// and writing.
[[nodiscard]] int DumpFireInfo(const char *path, int out_fd);

// The same without the writing: the result and the columns of `path`.
[[nodiscard]] int ReadFireColumns(const char *path, FireColumns *columns);
