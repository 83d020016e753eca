// The way to the SD interface where the build has none (Windows, which has
// no HDF4 library here): a file the own reader declines is one this build
// cannot read, and gets its error line. No broken installation: the call
// goes on.
#include "product/sd_path.h"

namespace emberly::product {

int ReadFireColumnsThroughLibrary(const char *, FireColumns *columns) {
  *columns = FireColumns();
  return kOpenFailed;
}

}  // namespace emberly::product
