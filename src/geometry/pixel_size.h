// Along-scan and along-track size of a MODIS 1-km pixel, from its sample index.
#pragma once

#include <cstdint>

// Writes the pixel's along-scan and along-track extent in kilometres. The
// sample is used as stored, without any range check: samples outside the scan
// line are evaluated by the same polynomials.
void PixelSize(int16_t sample, double *along_scan, double *along_track);
