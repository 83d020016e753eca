// One granule from its opened file to its fire columns.
#include "product/read_granule.h"

#include <cstdint>

#include "product/own_reader/own_reader.h"
#include "product/sd_path.h"

namespace emberly::product {

// Passes the probe's descriptor and head bytes to the own reader; a decline, or a build with
// EMBERLY_FORCE_SD_PATH, falls through to the library.
int ReadGranule(const char *path, const ProbedFile &probed, FireColumns *columns) {
#ifndef EMBERLY_FORCE_SD_PATH
  own_reader::OwnSource source;
  // Borrowed, like the head below: `probed` keeps ownership of both.
  source.fd = probed.fd.get();
  source.size = static_cast<uint64_t>(probed.size);
  source.head = probed.head.get();
  // 0 when the probe's full read fell short, though `head` is still non-null.
  source.head_length = probed.head_length;
  source.read_whole = probed.remote;
  if (!own_reader::ReadFireColumnsOwn(source, columns).declined()) return kListed;
#else
  (void)probed;
#endif
  return ReadFireColumnsThroughLibrary(path, columns);
}

}  // namespace emberly::product
