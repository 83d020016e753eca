// Along-scan and along-track size of a MODIS 1-km pixel, from its sample index.
#include "geometry/pixel_size.h"

namespace emberly::geometry {

void PixelSize(int16_t sample, double *along_scan, double *along_track) {
  PixelSizeOf(sample, along_scan, along_track);
}

}  // namespace emberly::geometry
