// The way to the SD interface, linked in.
#include "product/sd_interface/sd_columns.h"
#include "product/sd_path.h"

namespace emberly::product {

int ReadFireColumnsThroughLibrary(const char *path, FireColumns *columns) {
  return sd_interface::ReadFireColumnsSd(path, columns);
}

}  // namespace emberly::product
