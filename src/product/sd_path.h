// The way to the SD interface (sd_interface/) from the rest of the tool. The
// HDF4 library is large and slow to load, and the own reader lists nearly
// every granule without it, so the tool loads it only when a file goes to
// the SD interface: sd_path_loaded.cpp, for the tool, opens the module
// that holds sd_interface/ the first time; sd_path_linked.cpp, for the
// tests, the benchmark and the fuzz targets, calls it directly.
#pragma once

#include "product/fire_columns.h"

namespace emberly::product {

// ReadFireColumnsSd (sd_interface/sd_columns.h) of `path`, or
// kLibraryUnavailable when the library cannot be loaded.
[[nodiscard]] int ReadFireColumnsThroughLibrary(const char *path, FireColumns *columns);

}  // namespace emberly::product
