// One fire pixel's values as a granule stores them: what the fixtures are
// written from and the tests' lines are made of. No HDF4 here, so that tests
// of the lines build where the library is not installed.
#pragma once

#include <cstdint>

namespace granule {

struct Fire {
  float latitude = 0;
  float longitude = 0;
  float t21 = 0;
  int16_t sample = 677;
  uint8_t confidence = 0;
  float power = 0;
};

}  // namespace granule
