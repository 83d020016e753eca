// A fire pixel's line as printf's own conversions write it: the reference
// the tool's lines are held against.
#pragma once

#include <cstdio>
#include <string>

#include "geometry/pixel_size.h"
#include "granule.h"

inline std::string PrintfLine(const granule::Fire &f) {
  double along_scan = 0, along_track = 0;
  emberly::geometry::PixelSize(f.sample, &along_scan, &along_track);
  char line[1024];
  std::snprintf(line, sizeof line, "%.3f,%.3f,%.1f,%.1f,%.1f,%d,%.1f\n",
                static_cast<double>(f.latitude), static_cast<double>(f.longitude),
                static_cast<double>(f.t21), along_scan, along_track, f.confidence,
                static_cast<double>(f.power));
  return line;
}
