// Along-scan and along-track size of a MODIS 1-km pixel, from its sample index.
//
// Two fixed polynomials in the offset from the centre sample 677, evaluated by
// Horner's rule. Every caller must be compiled without contraction into fused
// multiply-adds (the build passes -ffp-contract=off), or the printed sizes of
// some samples would depend on the machine and the compiler flags.
#pragma once

#include <cstdint>

namespace emberly::geometry {

// Writes the pixel's along-scan and along-track extent in kilometres. The
// sample is used as stored, without any range check: samples outside the scan
// line are evaluated by the same polynomials.
void PixelSize(int16_t sample, double *along_scan, double *along_track);

// The same model, usable while compiling: the listing prints the sizes of
// every sample of a scan line from a table made of it.
constexpr void PixelSizeOf(int16_t sample, double *along_scan, double *along_track) {
  const long offset = static_cast<long>(sample) - 677;
  const double x = static_cast<double>(offset);

  double scan = 5.07407e-17;
  scan = scan * x - 1.24302e-19;
  scan = scan * x - 1.52269e-11;
  scan = scan * x + 7.14429e-14;
  scan = scan * x + 4.67105e-06;
  scan = scan * x - 8.31278e-09;
  scan = scan * x + 0.979416;

  double track = 2.8102e-12;
  track = track * x + 4.14437e-15;
  track = track * x + 9.03223e-07;
  track = track * x - 1.3859e-09;
  track = track * x + 0.998637;

  *along_scan = scan;
  *along_track = track;
}

}  // namespace emberly::geometry
