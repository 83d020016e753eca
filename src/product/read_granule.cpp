// One granule from its opened file to its fire columns.
#include "product/read_granule.h"

#include <cstdint>

#include "product/own_reader/own_reader.h"
#include "product/sd_path.h"

namespace emberly::product {

int ReadGranule(const char *path, const ProbedFile &probed, FireColumns *columns) {
#ifndef EMBERLY_FORCE_SD_PATH
  if (!own_reader::ReadFireColumnsOwn(probed.fd.get(), static_cast<uint64_t>(probed.size), columns)
           .declined())
    return kListed;
#else
  (void)probed;
#endif
  return ReadFireColumnsThroughLibrary(path, columns);
}

}  // namespace emberly::product
