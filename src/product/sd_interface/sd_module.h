// What the module that holds the SD interface offers the tool that loads
// it: one function with a C interface, so that nothing of either side's C++
// runtime crosses between them.
#pragma once

#include <cstdint>

namespace emberly::product::sd_interface {

extern "C" {

// The columns of one file, each allocated with malloc; the caller frees them.
struct SdModuleColumns {
  int32_t count;
  float *latitude;
  float *longitude;
  float *t21;
  int16_t *sample;
  uint8_t *confidence;
  float *power;
};

// ReadFireColumnsSd of `path`: its result code, and on kListed its columns
// in `out` (all null when there are none).
typedef int (*SdModuleRead)(const char *path, SdModuleColumns *out);

// The name of that function in the module.
#define EMBERLY_SD_MODULE_READ "emberly_read_fire_columns_sd"

}  // extern "C"

}  // namespace emberly::product::sd_interface
