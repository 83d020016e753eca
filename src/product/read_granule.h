// One granule from its opened file to its fire columns: the own reader of the
// file's structure where it is certain, the HDF4 library's SD interface
// otherwise. The road of every file the tool lists passes here.
#pragma once

#include "product/file_probe.h"
#include "product/fire_columns.h"

namespace emberly::product {

// Reads the count and all six columns of `path`, opened and probed as
// `probed`. The own reader reads the descriptor; where it declines, the SD
// interface reads the path. So the result (fire_columns.h) and the columns
// are those of the SD interface either way. On kListed `columns` holds the
// file's fire pixels (none when the count is 0); on any other result it
// holds nothing of the file.
[[nodiscard]] int ReadGranule(const char *path, const ProbedFile &probed, FireColumns *columns);

}  // namespace emberly::product
