// The module that holds the SD interface: its one function for the tool.
#include "product/sd_interface/sd_module.h"

#include <new>

#include "product/sd_interface/sd_columns.h"

namespace emberly::product::sd_interface {

extern "C" __attribute__((visibility("default"))) int emberly_read_fire_columns_sd(
    const char *path, SdModuleColumns *out) {
  *out = SdModuleColumns{};
  FireColumns columns;
  int result = kAllocFailed;
  try {
    result = ReadFireColumnsSd(path, &columns);
  } catch (const std::bad_alloc &) {
    // Nothing may cross the C interface; a file that asks for more memory
    // than there is fails as an allocation does.
    return kAllocFailed;
  }
  if (result != kListed) return result;
  out->count = columns.count;
  out->latitude = columns.latitude.release();
  out->longitude = columns.longitude.release();
  out->t21 = columns.t21.release();
  out->sample = columns.sample.release();
  out->confidence = columns.confidence.release();
  out->power = columns.power.release();
  return result;
}

}  // namespace emberly::product::sd_interface
