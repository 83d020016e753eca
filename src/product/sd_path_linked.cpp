// The way to the SD interface, linked in.
#include "product/sd_interface/sd_columns.h"
#include "product/sd_path.h"

int ReadFireColumnsThroughLibrary(const char *path, FireColumns *columns) {
  return ReadFireColumnsSd(path, columns);
}
