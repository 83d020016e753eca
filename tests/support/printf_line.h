// A fire pixel's line as glibc's printf writes it: the reference the tool's
// lines are held against, on every system.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "fire.h"
#include "geometry/pixel_size.h"

// printf's "%.*f" of `v`; NaN and the infinities as glibc writes them, since
// other C libraries write them otherwise (Windows' drops a NaN's sign) and
// the tool's lines are glibc's everywhere.
inline std::string PrintfFixed(double v, int decimals) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

inline std::string PrintfLine(const granule::Fire &f) {
  double along_scan = 0, along_track = 0;
  emberly::geometry::PixelSize(f.sample, &along_scan, &along_track);
  return PrintfFixed(f.latitude, 3) + "," + PrintfFixed(f.longitude, 3) + "," +
         PrintfFixed(f.t21, 1) + "," + PrintfFixed(along_scan, 1) + "," +
         PrintfFixed(along_track, 1) + "," + std::to_string(f.confidence) + "," +
         PrintfFixed(f.power, 1) + "\n";
}
